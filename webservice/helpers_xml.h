// Reading and writing XML elements by name, and escaping text for XML written by hand: the
// dotted-path lookup through which every action reads its request fields and writes its answer
// elements, and the tag-name case conversion that makes request field names match without regard to
// letter case.
//
// Thread safety: the functions are pure, apart from FindXMLNode with create set, which changes
// the document it is given; a document must not be used by two threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace parlevo {

// Case modes; upper and lower case act on the ASCII letters only.
inline constexpr uint8_t kCaseUpper = 0;
inline constexpr uint8_t kCaseLower = 1;
inline constexpr uint8_t kCaseFirstUpper = 2;  // first character upper, rest unchanged

std::string ApplyCaseMode(std::string_view s, uint8_t case_mode);

// Walks the dotted path (segment 0 a child of start, segment 1 a child of that, ...) with the
// case mode applied to every segment; with create set, missing elements are appended. With a
// non-empty attr_name the element found last must carry attr_name = attr_value (compared
// without regard to ASCII case): it or a following sibling of the same name, else (with create)
// a new one. Returns an empty node when nothing was found or created; an empty path yields start.
pugi::xml_node FindXMLNode(pugi::xml_node start, std::string_view path, std::string_view attr_name,
                           bool create, uint8_t case_mode, std::string_view attr_value = {});
// The form every reader of the program uses: no attribute, segments lowered.
pugi::xml_node FindXMLNode(pugi::xml_node start, std::string_view path, bool create);

// Applies the case mode to the element names of the opening and closing tags of an XML text.
// Attribute names and values, element texts, comments, CDATA sections, processing instructions
// and the declaration are left as they are.
std::string ConvertTagNameCase(std::string_view xml_text, uint8_t case_mode);

// The text of an element (all of its text and CDATA children); empty for an empty node.
std::string NodeText(pugi::xml_node node);

// A document's XML text: the declaration (when the document has one) and the elements, without
// indentation. Characters that XML cannot carry, written raw or as references, become "?".
std::string DocumentXMLText(const pugi::xml_document& doc);

// The XML text of an answer document whose root gets many entries, written while they are added:
// Flush writes the root's children so far to the text and takes them out of the document, so that
// a list of any length never stands whole in the document beside its text. Finish gives what
// DocumentXMLText would give for the document with every child it ever had, as long as nothing
// is looked up among the children already written (later elements go after them).
//
// *doc must outlive the writer; one thread uses both.
class TAnswerText {
 public:
  explicit TAnswerText(pugi::xml_document& doc) : doc_(doc) {}
  TAnswerText(const TAnswerText&) = delete;
  TAnswerText& operator=(const TAnswerText&) = delete;

  void Flush();
  std::string Finish();

 private:
  // Writes what stands before the root's children: the nodes before the root (the declaration)
  // and the root's start tag.
  void Open();
  void CountGrowth();

  pugi::xml_document& doc_;
  std::string text_;
  size_t counted_ = 0;
  bool open_ = false;
};

// The memory that answers take on a thread while they are built, told to whoever runs the
// handler (the front charges it to the client before the answer is whole, and may make the
// thread wait for it): each time the answers have taken kAnswerGrowthStep bytes more, grow is
// called with what they have taken in all since the scope opened. A small answer calls nothing.
// Without a scope on the thread, nothing is told. A scope opened while another is open on the
// thread hides it until it closes.
//
// A scope belongs to the thread that made it and must close on that thread.
inline constexpr uint64_t kAnswerGrowthStep = 256 * 1024;
class TAnswerGrowthScope {
 public:
  explicit TAnswerGrowthScope(std::function<void(uint64_t)> grow);
  ~TAnswerGrowthScope();
  TAnswerGrowthScope(const TAnswerGrowthScope&) = delete;
  TAnswerGrowthScope& operator=(const TAnswerGrowthScope&) = delete;

  // Counts bytes more that an answer built on this thread has taken.
  static void Add(uint64_t bytes);

 private:
  std::function<void(uint64_t)> grow_;
  uint64_t taken_ = 0;
  uint64_t told_ = 0;
  TAnswerGrowthScope* previous_;
};

// The XML text with every character that XML 1.0 cannot carry, raw or as a character reference,
// replaced by "?", and bytes that are not UTF-8 by U+FFFD; everything else as it stands.
std::string OnlyXmlCharacters(std::string_view xml_text);
void AppendOnlyXmlCharacters(std::string& out, std::string_view xml_text);

// Escapes text for element content or a double-quoted attribute: & < > " as entities, CR as a
// character reference so that the reader's parser keeps it. Characters that XML cannot carry at
// all become "?", bytes that are not UTF-8 U+FFFD.
std::string EscapeXml(std::string_view text);
// The same appended to out, and the length it adds: an answer of many megabytes is escaped into a
// buffer of its final size, without a copy of the text in between.
void AppendEscapedXml(std::string& out, std::string_view text);
size_t EscapedXmlSize(std::string_view text);

}  // namespace parlevo
