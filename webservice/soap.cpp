/*
 * Serves a SOAP interface over a set of conference-service callbacks: HandleSoapRequest routes by
 * path to a WSDL document, an HTML info page, or InvokeSoapCall for POST requests. InvokeSoapCall
 * first checks the raw bytes against the encoding the parser will read them in, then parses the
 * envelope with pugixml, takes the first body element not marked root="0" as the call, finds it in
 * a fixed method table, gathers its parameters by name and runs the matching callback. Results are
 * escaped into an rpc/encoded response envelope; client errors and thrown exceptions become SOAP
 * faults with status 500, a TSoapServiceBusy with 503. The same table drives the WSDL and the info
 * page.
 */
#include "webservice/soap.h"

#include <array>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

#include <pugixml.hpp>

#include "logging/lg_auto.h"
#include "platform/ascii_text.h"
#include "platform/text_codec.h"
#include "webservice/helpers_xml.h"

namespace parlevo::soap {
namespace {

using logging::MainSession;
using logging::TLgLevel;
using Args = std::vector<std::string>;

constexpr std::string_view kXmlType = "text/xml; charset=utf-8";
constexpr std::string_view kHtmlType = "text/html; charset=utf-8";
constexpr std::string_view kSoapEncoding = "http://schemas.xmlsoap.org/soap/encoding/";
// Shared by answers and faults; it declares the SOAP-ENV, xsd and xsi prefixes the bodies use.
constexpr std::string_view kEnvelopeOpen =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\">";
constexpr std::string_view kEnvelopeClose = "</SOAP-ENV:Envelope>";

// Throws when the callback is empty; the exception reaches InvokeSoapCall's handler around invoke
// and becomes a server fault carrying this message.
template <typename Fn>
const Fn& Require(const Fn& fn, std::string_view name) {
  if (!fn) throw std::runtime_error("Method " + std::string(name) + " is not available");
  return fn;
}

// Built once on first use. Each entry gives the method name, its parameters, its result type and
// an invoker that reads arguments by position, so a[i] must match the order of the parameter list,
// which InvokeSoapCall follows when it fills one argument per parameter.
const std::array<TSoapMethod, 7>& Table() {
  using T = TSoapType;
  using M = const TConferenceServiceMethods&;
  static const std::array<TSoapMethod, 7> table = {{
      {"GetLanguage",
       {{"languageCode", T::String}},
       T::String,
       [](M m, const Args& a) { return Require(m.GetLanguage, "GetLanguage")(a[0]); }},
      {"DoKonferenzAction",
       {{"Request", T::String}},
       T::String,
       [](M m, const Args& a) { return Require(m.DoKonferenzAction, "DoKonferenzAction")(a[0]); }},
      {"TranslateLanguageCode",
       {{"languageCode", T::String}, {"translatedLanguage", T::String}},
       T::String,
       [](M m, const Args& a) {
         // a[0] is languageCode and a[1] translatedLanguage, as in the parameter list above.
         return Require(m.TranslateLanguageCode, "TranslateLanguageCode")(a[0], a[1]);
       }},
      {"GetTemplateLanguages",
       {},
       T::String,
       [](M m, const Args&) { return Require(m.GetTemplateLanguages, "GetTemplateLanguages")(); }},
      {"GetConferenceIDFromMemberPIN",
       {{"strMemberPIN", T::String}},
       T::String,
       [](M m, const Args& a) {
         return Require(m.GetConferenceIDFromMemberPIN, "GetConferenceIDFromMemberPIN")(a[0]);
       }},
      {"getLatestVersion",
       {},
       T::String,
       [](M m, const Args&) { return Require(m.getLatestVersion, "getLatestVersion")(); }},
      {"getAmPm", {}, T::String, [](M m, const Args&) { return Require(m.getAmPm, "getAmPm")(); }},
  }};
  return table;
}

std::string_view XsdName(TSoapType type) {
  // Every type other than Int is described as string.
  return type == TSoapType::Int ? "int" : "string";
}

// Drops a namespace prefix at the first colon, so SOAP-ENV:Body gives Body; a name with no colon
// is returned whole.
std::string_view LocalName(std::string_view name) {
  const size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool SameAscii(std::string_view a, std::string_view b) {
  // Compares after lowering ASCII letters only, so post equals POST.
  return ApplyCaseMode(a, kCaseLower) == ApplyCaseMode(b, kCaseLower);
}

pugi::xml_attribute AttributeByLocalName(pugi::xml_node node, std::string_view local) {
  for (pugi::xml_attribute a : node.attributes()) {
    if (LocalName(a.name()) == local) return a;
  }
  return {};
}

pugi::xml_node ChildByLocalName(pugi::xml_node node, std::string_view local) {
  for (pugi::xml_node c : node.children()) {
    if (c.type() == pugi::node_element && LocalName(c.name()) == local) return c;
  }
  return {};
}

// Follows a multi-ref "href" to the element carrying the matching "id", as encoders that share
// values between parameters write them.
pugi::xml_node ResolveReference(pugi::xml_document& doc, pugi::xml_node value) {
  // Stops after 16 hops so that a cycle of references ends in an exception instead of looping;
  // only local references of the form #id are followed, each resolved to the first element in
  // document order with that id.
  for (int hops = 0; hops < 16; ++hops) {
    const pugi::xml_attribute href = value.attribute("href");
    if (!href) return value;
    std::string_view target = href.value();
    if (!target.starts_with("#"))
      throw std::invalid_argument("Unsupported reference " + std::string(target));
    target.remove_prefix(1);
    const pugi::xml_node referenced = doc.find_node([&](pugi::xml_node n) {
      const pugi::xml_attribute id = n.attribute("id");
      return n.type() == pugi::node_element && id && target == id.value();
    });
    if (!referenced) throw std::invalid_argument("Unresolved reference #" + std::string(target));
    value = referenced;
  }
  throw std::invalid_argument("Reference chain too long");
}

// Finds the first child element whose local name equals the parameter name without regard to ASCII
// case; a missing element and one marked nil with true or 1 both give an empty string. Exceptions
// from reference resolution pass to the caller.
std::string ParameterValue(pugi::xml_document& doc, pugi::xml_node call, std::string_view name) {
  pugi::xml_node element;
  for (pugi::xml_node c : call.children()) {
    if (c.type() == pugi::node_element && SameAscii(LocalName(c.name()), name)) {
      element = c;
      break;
    }
  }
  if (!element) return {};
  element = ResolveReference(doc, element);
  const pugi::xml_attribute nil = AttributeByLocalName(element, "nil");
  if (nil && (std::string_view(nil.value()) == "true" || std::string_view(nil.value()) == "1"))
    return {};
  return NodeText(element);
}

// An exact name match is preferred; only when none exists is the name compared without regard to
// ASCII case.
const TSoapMethod* FindMethod(std::string_view name) {
  for (const TSoapMethod& m : Table()) {
    if (m.name == name) return &m;
  }
  for (const TSoapMethod& m : Table()) {
    if (SameAscii(m.name, name)) return &m;
  }
  return nullptr;
}

// The message goes through EscapeXml; the code is written as given, and the callers here pass only
// fixed SOAP-ENV codes.
TSoapHttpResponse Fault(std::string_view code, std::string_view message) {
  TSoapHttpResponse response;
  response.status = 500;
  response.content_type = kXmlType;
  response.body = std::string(kEnvelopeOpen) + "<SOAP-ENV:Body><SOAP-ENV:Fault><faultcode>" +
                  std::string(code) + "</faultcode><faultstring>" + EscapeXml(message) +
                  "</faultstring></SOAP-ENV:Fault></SOAP-ENV:Body>" + std::string(kEnvelopeClose);
  return response;
}

// Logs the reason as a warning and answers with a Client fault, status 500.
TSoapHttpResponse ClientFault(std::string_view message) {
  MainSession().LogWarning("SOAP client fault: " + std::string(message));
  return Fault("SOAP-ENV:Client", message);
}

// The value of the "encoding" pseudo-attribute of an XML declaration at the start of an 8-bit
// text; empty when there is none.
std::string DeclaredEncoding(std::string_view text) {
  if (!text.starts_with("<?xml")) return {};
  const std::string_view declaration = text.substr(0, text.find("?>"));
  size_t pos = declaration.find("encoding");
  if (pos == std::string_view::npos) return {};
  pos = declaration.find_first_of("\"'", pos);
  if (pos == std::string_view::npos) return {};
  const size_t end = declaration.find(declaration[pos], pos + 1);
  if (end == std::string_view::npos) return {};
  return std::string(TrimAscii(declaration.substr(pos + 1, end - pos - 1)));
}

std::string ByteAt(std::string_view text, size_t pos) {
  // Example output: byte 0xC3 at offset 12.
  return fmt::format("byte 0x{:02X} at offset {}", static_cast<unsigned char>(text[pos]), pos);
}

// Why the envelope is not valid in the encoding the parser reads it in, or nothing when it is.
// The parser takes the encoding from a byte-order mark, from the first bytes of UTF-16 or UTF-32
// text, or from the declaration, which it honours for Latin-1 only and reads as UTF-8 otherwise;
// it checks none of them, so a malformed sequence would reach the database as it came.
std::optional<std::string> EncodingFault(std::string_view text) {
  const auto starts = [&](std::string_view bytes) { return text.starts_with(bytes); };
  using namespace std::string_view_literals;
  // A four-byte mark or a < padded with three zero bytes selects UTF-32; this test comes before
  // the UTF-16 one because the little-endian UTF-32 mark begins with the little-endian UTF-16
  // mark.
  if (starts("\x00\x00\xFE\xFF"sv) || starts("\xFF\xFE\x00\x00"sv) || starts("\x00\x00\x00<"sv) ||
      starts("<\x00\x00\x00"sv)) {
    // A zero first byte can only come from the big-endian forms.
    const bool big = text[0] == '\0';
    if (text.size() % 4 != 0)
      return "The request is not valid UTF-32: its length is no multiple of 4";
    for (size_t pos = 0; pos < text.size(); pos += 4) {
      const auto b = [&](size_t i) {
        return static_cast<char32_t>(static_cast<unsigned char>(text[pos + i]));
      };
      // Assembles each four-byte unit in the chosen byte order; any value above 0x10FFFF or in the
      // surrogate range 0xD800 to 0xDFFF is no character.
      const char32_t c = big ? (b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3))
                             : (b(3) << 24 | b(2) << 16 | b(1) << 8 | b(0));
      if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        return fmt::format("The request is not valid UTF-32: no character at offset {}", pos);
      }
    }
    return std::nullopt;
  }
  const bool utf16_be = starts("\xFE\xFF"sv) || starts("\x00<"sv);
  const bool utf16_le = starts("\xFF\xFE"sv) || starts("<\x00"sv);
  if (utf16_be || utf16_le) {
    if (text.size() % 2 != 0) return "The request is not valid UTF-16: its length is odd";
    const std::u16string units = Utf16Units(text, utf16_be);
    if (const auto lone = FindLoneSurrogate(units)) {
      // The surrogate's unit index times two gives its byte offset.
      return fmt::format("The request is not valid UTF-16: a lone surrogate at offset {}",
                         *lone * 2);
    }
    return std::nullopt;
  }
  // A UTF-8 byte-order mark is skipped so the declaration can be found after it.
  const std::string_view body = starts("\xEF\xBB\xBF"sv) ? text.substr(3) : text;
  const std::string encoding = ToLowerAscii(DeclaredEncoding(body));
  if (encoding == "iso-8859-1" || encoding == "latin1") return std::nullopt;  // every byte is one
  // An 8-bit text declaring a 16- or 32-bit encoding cannot be written in it, since real text of
  // that kind was caught by the checks above.
  if (encoding.starts_with("utf-16") || encoding.starts_with("utf-32") ||
      encoding.starts_with("ucs-")) {
    // The message quotes the declaration as written, not its lowered form.
    return "The request declares the encoding " + DeclaredEncoding(body) +
           " but is not written in it";
  }
  const bool ascii = encoding == "us-ascii" || encoding == "ascii";
  // Any other or absent declaration is checked as UTF-8; DecodeUtf8Sequence gives the length of
  // the sequence at pos, or 0 when it is malformed, and a US-ASCII declaration also refuses every
  // code point from 0x80 up.
  for (size_t pos = 0; pos < body.size();) {
    char32_t c = 0;
    const size_t n = DecodeUtf8Sequence(body, pos, c);
    if (n == 0) {
      return "The request is not valid UTF-8: " + ByteAt(body, pos);
    }
    if (ascii && c >= 0x80) {
      return "The request is not valid US-ASCII: " + ByteAt(body, pos);
    }
    pos += n;
  }
  return std::nullopt;
}

// The result escaped straight into a body of its final size: a list answer runs to many
// megabytes, and each copy on its way out would cost as much again.
TSoapHttpResponse Answer(const TSoapMethod& method, std::string_view result) {
  // For GetLanguage this is NS1:GetLanguageResponse.
  const std::string element = "NS1:" + std::string(method.name) + "Response";
  const std::string head = std::string(kEnvelopeOpen) + "<SOAP-ENV:Body SOAP-ENV:encodingStyle=\"" +
                           std::string(kSoapEncoding) + "\"><" + element + " xmlns:NS1=\"" +
                           std::string(kInterfaceNamespace) +
                           "\"><return xsi:type=\"xsd:" + std::string(XsdName(method.result)) +
                           "\">";
  const std::string tail =
      "</return></" + element + "></SOAP-ENV:Body>" + std::string(kEnvelopeClose);
  TSoapHttpResponse response;
  response.content_type = kXmlType;
  // Reserving the exact size lets the three appends run without reallocating, and the reserved
  // capacity is reported to the thread's growth scope.
  response.body.reserve(head.size() + EscapedXmlSize(result) + tail.size());
  TAnswerGrowthScope::Add(response.body.capacity());
  response.body.append(head);
  // The method's result, even when it is itself XML, is written as escaped text inside the return
  // element.
  AppendEscapedXml(response.body, result);
  response.body.append(tail);
  return response;
}

std::string ServiceAddress(std::string_view host) {
  return "http://" + std::string(host.empty() ? "localhost" : host) + "/soap/" +
         std::string(kInterfaceName);
}

}  // namespace

std::span<const TSoapMethod> ConferenceServiceTable() {
  // The span views the static table and stays valid for the rest of the program.
  return Table();
}

TSoapHttpResponse InvokeSoapCall(std::string_view envelope,
                                 const TConferenceServiceMethods& methods) {
  logging::TLgMethodScope scope(MainSession(), "InvokeSoapCall");
  // Checked on the raw bytes before parsing, because the parser would accept malformed sequences
  // unchanged.
  if (const auto fault = EncodingFault(envelope)) return ClientFault(*fault);
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed =
      doc.load_buffer(envelope.data(), envelope.size(), pugi::parse_default, pugi::encoding_auto);
  if (!parsed) {
    return ClientFault(std::string("The request is not well-formed XML: ") + parsed.description());
  }
  const pugi::xml_node root = doc.document_element();
  // Only the local name is checked; any prefix, and any namespace, is accepted.
  if (LocalName(root.name()) != "Envelope") return ClientFault("The request is no SOAP envelope");
  const pugi::xml_node body = ChildByLocalName(root, "Body");
  if (!body) return ClientFault("The SOAP envelope has no body");

  // The call is the body's first entry; multi-ref values after it are marked root="0".
  pugi::xml_node call;
  for (pugi::xml_node c : body.children()) {
    if (c.type() != pugi::node_element) continue;
    const pugi::xml_attribute root_attr = AttributeByLocalName(c, "root");
    if (root_attr && std::string_view(root_attr.value()) == "0") continue;
    call = c;
    break;
  }
  if (!call) return ClientFault("The SOAP body names no method");
  const std::string_view method_name = LocalName(call.name());
  const TSoapMethod* method = FindMethod(method_name);
  if (!method) {
    return ClientFault("No method named \"" + std::string(method_name) + "\" in " +
                       std::string(kInterfaceName));
  }
  MainSession().LogString(TLgLevel::Debug, "SOAP method", method->name);

  Args arguments;
  // Parameter values are gathered in table order; a failed reference turns into a client fault
  // before the method runs.
  try {
    for (const TSoapParameter& p : method->parameters) {
      arguments.push_back(ParameterValue(doc, call, p.name));
      MainSession().LogString(TLgLevel::Debug, p.name, arguments.back());
    }
  } catch (const std::exception& e) {
    return ClientFault(e.what());
  }

  try {
    const std::string result = method->invoke(methods, arguments);
    MainSession().LogString(TLgLevel::Debug, "Result", result);
    return Answer(*method, result);
  } catch (const TSoapServiceBusy& e) {
    MainSession().LogWarning("SOAP method " + std::string(method->name) + ": " + e.what());
    TSoapHttpResponse busy = Fault("SOAP-ENV:Server", e.what());
    busy.status = 503;
    return busy;
  } catch (const std::exception& e) {
    MainSession().LogException(e, "SOAP method " + std::string(method->name));
    return Fault("SOAP-ENV:Server", e.what());
  } catch (...) {
    MainSession().LogException("SOAP method " + std::string(method->name));
    return Fault("SOAP-ENV:Server", "Unknown exception in " + std::string(method->name));
  }
}

// One pass over the table fills the message, portType and binding sections; each soapAction is the
// namespace, #, and the method name, and the service address is escaped because the host comes
// from the request.
std::string GenerateWsdl(std::string_view host) {
  const std::string ns(kInterfaceNamespace);
  const std::string intf(kInterfaceName);
  const std::string body = "<soap:body use=\"encoded\" encodingStyle=\"" +
                           std::string(kSoapEncoding) + "\" namespace=\"" + ns + "\"/>";
  std::string messages, port_type, binding;
  for (const TSoapMethod& m : Table()) {
    const std::string name(m.name);
    messages += "<message name=\"" + name + "Request\">";
    std::string order;
    for (const TSoapParameter& p : m.parameters) {
      messages += "<part name=\"" + std::string(p.name) +
                  "\" type=\"xs:" + std::string(XsdName(p.type)) + "\"/>";
      // Builds a space-separated list, e.g. languageCode translatedLanguage; methods without
      // parameters get no parameterOrder attribute.
      order += (order.empty() ? "" : " ") + std::string(p.name);
    }
    messages += "</message><message name=\"" + name +
                "Response\"><part name=\"return\" type=\"xs:" + std::string(XsdName(m.result)) +
                "\"/></message>";
    port_type += "<operation name=\"" + name + "\"" +
                 (order.empty() ? "" : " parameterOrder=\"" + order + "\"") +
                 "><input message=\"tns:" + name + "Request\"/><output message=\"tns:" + name +
                 "Response\"/></operation>";
    binding += "<operation name=\"" + name + "\"><soap:operation soapAction=\"" + ns + "#" + name +
               "\" style=\"rpc\"/><input>" + body + "</input><output>" + body +
               "</output></operation>";
  }
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
         "<definitions xmlns=\"http://schemas.xmlsoap.org/wsdl/\" "
         "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" name=\"" +
         intf +
         "service\" targetNamespace=\"http://tempuri.org/\" "
         "xmlns:tns=\"http://tempuri.org/\" "
         "xmlns:soap=\"http://schemas.xmlsoap.org/wsdl/soap/\" "
         "xmlns:soapenc=\"http://schemas.xmlsoap.org/soap/encoding/\">" +
         messages + "<portType name=\"" + intf + "\">" + port_type + "</portType><binding name=\"" +
         intf + "binding\" type=\"tns:" + intf +
         "\"><soap:binding style=\"rpc\" transport=\"http://schemas.xmlsoap.org/soap/http\"/>" +
         binding + "</binding><service name=\"" + intf + "service\"><port name=\"" + intf +
         "Port\" binding=\"tns:" + intf + "binding\"><soap:address location=\"" +
         EscapeXml(ServiceAddress(host)) + "\"/></port></service></definitions>";
}

std::string ServiceInfoPage() {
  const std::string intf(kInterfaceName);
  std::string page = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + intf +
                     "</title></head><body><h1>" + intf +
                     "</h1><p>Namespace: " + std::string(kInterfaceNamespace) +
                     "</p><p><a href=\"/wsdl/" + intf + "\">WSDL</a></p><ul>";
  for (const TSoapMethod& m : Table()) {
    // Each item reads like TranslateLanguageCode(languageCode: string, translatedLanguage:
    // string): string.
    page += "<li>" + std::string(m.name) + "(";
    bool first = true;
    for (const TSoapParameter& p : m.parameters) {
      page += (first ? "" : ", ") + std::string(p.name) + ": " + std::string(XsdName(p.type));
      first = false;
    }
    page += "): " + std::string(XsdName(m.result)) + "</li>";
  }
  return page + "</ul></body></html>";
}

TSoapHttpResponse HandleSoapRequest(const TSoapHttpRequest& request,
                                    const TConferenceServiceMethods& methods) {
  // Path and interface name are lowered and matched as substrings, so /WSDL/Name matches and any
  // prefix before it is allowed; the WSDL path is tried first.
  const std::string path = ApplyCaseMode(request.path, kCaseLower);
  const std::string intf = ApplyCaseMode(kInterfaceName, kCaseLower);
  if (path.find("wsdl/" + intf) != std::string::npos) {
    return {200, std::string(kXmlType), GenerateWsdl(request.host)};
  }
  if (path.find("soap/" + intf) != std::string::npos) {
    // Only POST, in any ASCII case, invokes a method; any other request to the SOAP path gets the
    // info page.
    if (SameAscii(request.method, "POST")) return InvokeSoapCall(request.body, methods);
    return {200, std::string(kHtmlType), ServiceInfoPage()};
  }
  return {404, "text/plain; charset=utf-8", "Not found"};
}

}  // namespace parlevo::soap
