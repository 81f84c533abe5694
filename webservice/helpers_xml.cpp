/*
 * Implements the XML helpers over pugixml: a dotted-path element walk that can create what is
 * missing, a tag-name case converter, filters and an escaper that keep only characters XML 1.0 can
 * carry, and an incremental answer writer. TAnswerText moves the root's children into its text on
 * each Flush and reports capacity growth through TAnswerGrowthScope::Add to the innermost scope
 * open on the thread.
 */
#include "webservice/helpers_xml.h"

#include <optional>
#include <utility>
#include <vector>

#include "platform/ascii_text.h"
#include "platform/text_codec.h"

namespace parlevo {
namespace {

// Tab, LF, CR and the printable ranges, without surrogates, U+FFFE, U+FFFF or anything above
// U+10FFFF.
bool IsXmlChar(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Segments of a dotted path; a "." in the last position does not open a further segment.
std::vector<std::string_view> PathSegments(std::string_view path) {
  std::vector<std::string_view> segments;
  if (path.empty()) return segments;
  // Only one trailing dot is dropped: "a.b." gives "a","b", while "." gives one empty segment and
  // "a..b" an empty middle one, which FindXMLNode treats as naming nothing.
  if (path.back() == '.') path.remove_suffix(1);
  size_t start = 0;
  while (true) {
    const size_t dot = path.find('.', start);
    segments.push_back(path.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return segments;
}

bool IsXmlBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Copies xml[pos..] up to and including the terminator; returns the position after it.
size_t CopyThrough(std::string_view xml, size_t pos, std::string_view terminator,
                   std::string& out) {
  const size_t end = xml.find(terminator, pos);
  // An unterminated construct copies the rest of the text and returns its size, ending the
  // caller's loop.
  const size_t stop = end == std::string_view::npos ? xml.size() : end + terminator.size();
  out.append(xml.substr(pos, stop - pos));
  return stop;
}

// A <!DOCTYPE ...> may hold an internal subset in brackets with markup of its own.
size_t CopyDeclaration(std::string_view xml, size_t pos, std::string& out) {
  int depth = 0;
  size_t i = pos;
  for (; i < xml.size(); ++i) {
    if (xml[i] == '[') ++depth;
    if (xml[i] == ']' && depth > 0) --depth;
    // A '>' inside brackets, as in "<!DOCTYPE a [<!ENTITY b 'c'>]>", does not end the declaration.
    if (xml[i] == '>' && depth == 0) {
      ++i;
      break;
    }
  }
  out.append(xml.substr(pos, i - pos));
  return i;
}

// The number of a character reference "&#NN;" or "&#xHH;" at text[pos], with its length in
// `length`; nullopt when no reference starts there.
std::optional<char32_t> CharacterReferenceAt(std::string_view text, size_t pos, size_t& length) {
  if (text.compare(pos, 2, "&#") != 0) return std::nullopt;
  size_t i = pos + 2;
  const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
  if (hex) ++i;
  const size_t digits_start = i;
  uint32_t value = 0;
  // At most eight digits are read, which fits uint32_t in either base; a longer run leaves a
  // digit, not ';', at i and is no reference. "&#65;" gives 65 with length 5.
  for (; i < text.size() && i - digits_start < 8; ++i) {
    const char c = text[i];
    int digit = -1;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    }
    if (digit < 0) break;
    value = value * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
  }
  // At least one digit and a closing ';' are needed: "&#;" and "&#x41" at the end of the text give
  // nullopt.
  if (i == digits_start || i >= text.size() || text[i] != ';') return std::nullopt;
  length = i + 1 - pos;
  return static_cast<char32_t>(value);
}

// Collects what the serializer writes.
class TStringWriter : public pugi::xml_writer {
 public:
  void write(const void* data, size_t size) override {
    text.append(static_cast<const char*>(data), size);
  }
  std::string text;
};

// The node as the serializer writes it: raw, without a declaration of its own.
template <typename Node>
std::string PrintedXml(const Node& node) {
  TStringWriter writer;
  node.print(writer, "", pugi::format_raw | pugi::format_no_declaration);
  return std::move(writer.text);
}

// Calls emit with the pieces of text's escaped form, in order: runs that pass unchanged as they
// stand, and a replacement for each character that does not.
template <typename Emit>
void ForEachEscapedPiece(std::string_view text, Emit&& emit) {
  // run is where the unchanged bytes not yet emitted begin; "a<b" emits "a", "&lt;", then "b".
  size_t run = 0;
  size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    size_t length = 1;
    std::string_view replacement;
    switch (byte) {
      case '&':
        replacement = "&amp;";
        break;
      case '<':
        replacement = "&lt;";
        break;
      case '>':
        replacement = "&gt;";
        break;
      case '"':
        replacement = "&quot;";
        break;
      case '\r':
        replacement = "&#13;";
        break;
      default:
        if (byte == '\t' || byte == '\n' || (byte >= 0x20 && byte < 0x80)) {
          ++i;
          continue;
        }
        if (byte < 0x20) {
          replacement = "?";
          break;
        }
        char32_t c = 0;
        length = DecodeUtf8Sequence(text, i, c);
        // An undecodable byte is replaced alone, so decoding resumes at the next byte.
        if (length == 0) {
          length = 1;
          replacement = "\xEF\xBF\xBD";  // U+FFFD
        } else if (IsXmlChar(c)) {
          i += length;
          continue;
        } else {
          // A well-formed sequence for a code point XML forbids, such as U+FFFE, becomes one "?".
          replacement = "?";
        }
    }
    if (i > run) emit(text.substr(run, i - run));
    emit(replacement);
    i += length;
    run = i;
  }
  if (i > run) emit(text.substr(run, i - run));
}

}  // namespace

std::string ApplyCaseMode(std::string_view s, uint8_t case_mode) {
  std::string out(s);
  // An unknown mode returns a copy unchanged; kCaseFirstUpper touches only the first byte.
  switch (case_mode) {
    case kCaseUpper:
      for (char& c : out) c = UpperAscii(c);
      break;
    case kCaseLower:
      for (char& c : out) c = LowerAscii(c);
      break;
    case kCaseFirstUpper:
      if (!out.empty()) out[0] = UpperAscii(out[0]);
      break;
    default:
      break;
  }
  return out;
}

pugi::xml_node FindXMLNode(pugi::xml_node start, std::string_view path, std::string_view attr_name,
                           bool create, uint8_t case_mode, std::string_view attr_value) {
  if (!start) return {};
  const std::string attr(attr_name);
  pugi::xml_node parent;
  pugi::xml_node current = start;
  for (std::string_view raw : PathSegments(path)) {
    const std::string segment = ApplyCaseMode(raw, case_mode);
    // An element without a name cannot exist in a document; such a path names nothing.
    if (segment.empty()) return {};
    // child() compares names exactly, so the case mode must match how the tags were written, for
    // example after ConvertTagNameCase.
    pugi::xml_node child = current.child(segment.c_str());
    if (!child && create) {
      child = current.append_child(segment.c_str());
      // Every element created along the path gets the attribute, not only the last.
      if (!attr.empty()) child.append_attribute(attr.c_str()) = std::string(attr_value).c_str();
    }
    parent = current;
    current = child;
    if (!current) return {};
  }
  if (attr.empty()) return current;

  const std::string name = current.name();
  // The found element and each later sibling whose name matches without regard to ASCII case are
  // checked for the attribute and its value.
  for (pugi::xml_node n = current; n; n = n.next_sibling()) {
    if (n.type() != pugi::node_element || !EqualsIgnoreCaseAscii(n.name(), name)) continue;
    for (pugi::xml_attribute a : n.attributes()) {
      if (EqualsIgnoreCaseAscii(a.name(), attr) && EqualsIgnoreCaseAscii(a.value(), attr_value))
        return n;
    }
  }
  // For "items.item" with id = "2", when no <item> under <items> has id 2, a new <item id="2"> is
  // appended to <items>; an empty path leaves parent empty, so nothing is added.
  if (!create || !parent) return {};
  pugi::xml_node added = parent.append_child(name.c_str());
  added.append_attribute(attr.c_str()) = std::string(attr_value).c_str();
  return added;
}

pugi::xml_node FindXMLNode(pugi::xml_node start, std::string_view path, bool create) {
  return FindXMLNode(start, path, {}, create, kCaseLower);
}

std::string ConvertTagNameCase(std::string_view xml, uint8_t case_mode) {
  std::string out;
  out.reserve(xml.size());
  size_t i = 0;
  while (i < xml.size()) {
    const char c = xml[i];
    if (c != '<') {
      out.push_back(c);
      ++i;
      continue;
    }
    const std::string_view rest = xml.substr(i);
    if (rest.starts_with("<?")) {
      i = CopyThrough(xml, i, "?>", out);
    } else if (rest.starts_with("<!--")) {
      i = CopyThrough(xml, i, "-->", out);
    } else if (rest.starts_with("<![CDATA[")) {
      i = CopyThrough(xml, i, "]]>", out);
    } else if (rest.starts_with("<!")) {
      i = CopyDeclaration(xml, i, out);
    } else {
      // The tag name runs up to the first blank or the end of the tag.
      out.push_back('<');
      // Only the name after '<' is converted, a closing tag's '/' included; the attributes and '>'
      // that follow are copied byte by byte by the outer loop.
      ++i;
      while (i < xml.size() && xml[i] != '>' && !IsXmlBlank(xml[i])) {
        out += ApplyCaseMode(xml.substr(i, 1), case_mode);
        ++i;
      }
    }
  }
  return out;
}

std::string NodeText(pugi::xml_node node) {
  std::string text;
  // Only direct text and CDATA children count: <a>x<b>y</b>z</a> gives "xz"; a null node gives an
  // empty string.
  for (pugi::xml_node child : node.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
      text += child.value();
  }
  return text;
}

std::string DocumentXMLText(const pugi::xml_document& doc) {
  std::string text;
  AppendOnlyXmlCharacters(text, PrintedXml(doc));
  return text;
}

void TAnswerText::Open() {
  if (open_) return;
  open_ = true;
  const pugi::xml_node root = doc_.document_element();
  // Nodes before the root, such as the declaration, are written ahead of the start tag.
  for (pugi::xml_node n = doc_.first_child(); n && n != root; n = n.next_sibling()) {
    AppendOnlyXmlCharacters(text_, PrintedXml(n));
  }
  // The start tag as the serializer writes it, attributes included: the element alone is written
  // as an empty-element tag, whose "/>" becomes ">".
  pugi::xml_document alone;
  pugi::xml_node copy = alone.append_child(root.name());
  for (pugi::xml_attribute a : root.attributes()) copy.append_copy(a);
  std::string start = PrintedXml(alone);
  // For example "<RESPONSE a="1"/>" becomes "<RESPONSE a="1">", closed later by Finish.
  if (start.ends_with("/>")) start.erase(start.size() - 2).push_back('>');
  AppendOnlyXmlCharacters(text_, start);
}

void TAnswerText::Flush() {
  pugi::xml_node root = doc_.document_element();
  // Open waits until there is a child to write, so a document never flushed is printed whole by
  // Finish.
  if (!root || !root.first_child()) return;
  Open();
  while (pugi::xml_node child = root.first_child()) {
    AppendOnlyXmlCharacters(text_, PrintedXml(child));
    // Each written child leaves the document, which then holds only entries added since the last
    // Flush.
    root.remove_child(child);
  }
  CountGrowth();
}

void TAnswerText::CountGrowth() {
  // counted_ is the capacity already reported; capacity 4096 after 1024 counted reports 3072.
  if (text_.capacity() <= counted_) return;
  TAnswerGrowthScope::Add(text_.capacity() - counted_);
  counted_ = text_.capacity();
}

std::string TAnswerText::Finish() {
  // Never opened means nothing was written, so the document still holds every node.
  if (!open_) return DocumentXMLText(doc_);
  Flush();
  const pugi::xml_node root = doc_.document_element();
  // Closes the start tag that Open wrote; nodes after the root follow as DocumentXMLText would
  // write them.
  text_.append("</").append(root.name()).append(">");
  for (pugi::xml_node n = root.next_sibling(); n; n = n.next_sibling()) {
    AppendOnlyXmlCharacters(text_, PrintedXml(n));
  }
  CountGrowth();
  return std::move(text_);
}

namespace {
// The innermost open scope on this thread; each scope keeps the one it hides in previous_.
thread_local TAnswerGrowthScope* t_answer_growth = nullptr;
}  // namespace

TAnswerGrowthScope::TAnswerGrowthScope(std::function<void(uint64_t)> grow)
    : grow_(std::move(grow)), previous_(std::exchange(t_answer_growth, this)) {}

TAnswerGrowthScope::~TAnswerGrowthScope() {
  // Restoring the hidden scope requires scopes to close in reverse order of opening.
  t_answer_growth = previous_;
}

void TAnswerGrowthScope::Add(uint64_t bytes) {
  TAnswerGrowthScope* scope = t_answer_growth;
  if (!scope) return;
  scope->taken_ += bytes;
  // With the 262144-byte step, three adds of 100000 call grow(300000) on the third; the next call
  // needs taken_ to reach 562144.
  if (scope->taken_ - scope->told_ < kAnswerGrowthStep) return;
  scope->told_ = scope->taken_;
  scope->grow_(scope->taken_);
}

std::string OnlyXmlCharacters(std::string_view xml_text) {
  std::string out;
  AppendOnlyXmlCharacters(out, xml_text);
  return out;
}

void AppendOnlyXmlCharacters(std::string& out, std::string_view xml_text) {
  // The output is no longer than the input except where an undecodable byte grows to the three
  // bytes of U+FFFD.
  out.reserve(out.size() + xml_text.size());
  // The serializer writes a control character as a reference ("&#01;"), which XML 1.0 forbids
  // as much as the character itself.
  for (size_t i = 0; i < xml_text.size();) {
    size_t length = 0;
    // References are tested first: "&#65;" is kept as written, "&#1;" becomes one "?".
    if (const auto code = CharacterReferenceAt(xml_text, i, length)) {
      if (IsXmlChar(*code)) {
        out.append(xml_text.substr(i, length));
      } else {
        out.push_back('?');
      }
      i += length;
      continue;
    }
    char32_t code_point = 0;
    const size_t sequence = DecodeUtf8Sequence(xml_text, i, code_point);
    if (sequence == 0) {
      AppendUtf8(out, 0xFFFD);
      ++i;
      continue;
    }
    if (IsXmlChar(code_point)) {
      out.append(xml_text.substr(i, sequence));
    } else {
      out.push_back('?');
    }
    i += sequence;
  }
}

std::string EscapeXml(std::string_view text) {
  std::string out;
  out.reserve(EscapedXmlSize(text));
  AppendEscapedXml(out, text);
  return out;
}

void AppendEscapedXml(std::string& out, std::string_view text) {
  ForEachEscapedPiece(text, [&](std::string_view piece) { out.append(piece); });
}

size_t EscapedXmlSize(std::string_view text) {
  size_t size = 0;
  ForEachEscapedPiece(text, [&](std::string_view piece) { size += piece.size(); });
  return size;
}

}  // namespace parlevo
