/*
 * Exercises the XML helpers: dotted-path lookup and creation with FindXMLNode, ASCII case changes
 * on strings and on tag names in raw text, escaping and filtering of characters XML cannot carry,
 * and the piecewise answer writer TAnswerText with its growth reports. Each test builds small
 * documents with pugixml and compares found nodes or written text with literal expectations. The
 * tests share no state; the growth scope lives only inside the last test.
 */
#include "webservice/helpers_xml.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace parlevo {
namespace {

// Uses EXPECT_TRUE rather than ASSERT_TRUE because gtest's fatal assertions may only appear in
// functions returning void; a failed load still returns a document, whose lookups then fail.
pugi::xml_document Parse(const char* text) {
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_string(text));
  return doc;
}

TEST(FindXMLNode, WalksDottedPaths) {
  auto doc = Parse("<root><translation><eng>English</eng><ger>Deutsch</ger></translation></root>");
  pugi::xml_node root = doc.document_element();
  // The bool argument false means lookup only; the path is split at each point and walked child by
  // child from root.
  EXPECT_EQ(NodeText(FindXMLNode(root, "translation.ger", false)), "Deutsch");
  // Segments are lowered before they are matched; a trailing point adds no segment.
  EXPECT_EQ(NodeText(FindXMLNode(root, "Translation.ENG", false)), "English");
  EXPECT_EQ(NodeText(FindXMLNode(root, "translation.eng.", false)), "English");
  // An empty path gives back the start node itself.
  EXPECT_EQ(FindXMLNode(root, "", false), root);
  EXPECT_FALSE(FindXMLNode(root, "missing.ger", false));
  EXPECT_FALSE(FindXMLNode(root, "translation.fra", false));
  // A null start node gives a null result even when creation is asked for.
  EXPECT_FALSE(FindXMLNode(pugi::xml_node(), "translation", true));
  // Mode upper finds nothing in a lower-case file.
  EXPECT_FALSE(FindXMLNode(root, "translation", {}, false, kCaseUpper));
}

TEST(FindXMLNode, CreatesWhatIsMissing) {
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("request");
  // Created elements take the lowered segment names, so Recurrence.Daily yields recurrence with
  // daily inside it.
  pugi::xml_node daily = FindXMLNode(root, "Recurrence.Daily", true);
  ASSERT_TRUE(daily);
  EXPECT_STREQ(daily.name(), "daily");
  EXPECT_STREQ(daily.parent().name(), "recurrence");
  EXPECT_EQ(NodeText(daily), "");
  // A second lookup finds the element made by the first.
  EXPECT_EQ(FindXMLNode(root, "recurrence.daily", true), daily);
  // DocumentXMLText writes no declaration and no indentation, and an empty element comes out
  // self-closing.
  EXPECT_EQ(DocumentXMLText(doc), "<request><recurrence><daily/></recurrence></request>");
  // An empty segment names no element and creates nothing.
  EXPECT_FALSE(FindXMLNode(root, "a..b", true));
  EXPECT_FALSE(root.child("a").next_sibling());
}

TEST(FindXMLNode, SelectsSiblingsByAttribute) {
  auto doc = Parse("<r><list><item key=\"a\">1</item><item KEY=\"B\">2</item></list></r>");
  pugi::xml_node root = doc.document_element();
  // The second item carries KEY="B", yet key and b select it, so both attribute name and value are
  // matched without regard to ASCII case.
  EXPECT_EQ(NodeText(FindXMLNode(root, "list.item", "key", false, kCaseLower, "b")), "2");
  EXPECT_EQ(NodeText(FindXMLNode(root, "list.item", "key", false, kCaseLower, "A")), "1");
  EXPECT_FALSE(FindXMLNode(root, "list.item", "key", false, kCaseLower, "c"));
  // With creation on and no matching sibling, a new item is appended after the existing ones and
  // given the attribute as passed.
  pugi::xml_node added = FindXMLNode(root, "list.item", "key", true, kCaseLower, "c");
  ASSERT_TRUE(added);
  EXPECT_STREQ(added.attribute("key").value(), "c");
  EXPECT_EQ(root.child("list").last_child(), added);
  // A created path gets the attribute on its new elements as well.
  pugi::xml_node fresh = FindXMLNode(root, "other.entry", "id", true, kCaseLower, "7");
  ASSERT_TRUE(fresh);
  EXPECT_STREQ(fresh.attribute("id").value(), "7");
}

TEST(ApplyCaseMode, ActsOnAsciiLettersOnly) {
  // The ASCII letters are lowered while the bytes of the non-ASCII letter pass through unchanged.
  EXPECT_EQ(ApplyCaseMode("GetRäume", kCaseLower),
            "geträ"
            "ume");
  EXPECT_EQ(ApplyCaseMode("getRaeume", kCaseUpper), "GETRAEUME");
  // Only the first character is raised; the inner R stays as it was.
  EXPECT_EQ(ApplyCaseMode("getRaeume", kCaseFirstUpper), "GetRaeume");
  EXPECT_EQ(ApplyCaseMode("", kCaseFirstUpper), "");
}

TEST(ConvertTagNameCase, LowersElementNamesOnly) {
  // Element names are lowered while the text GetRaeume between the tags keeps its case.
  EXPECT_EQ(ConvertTagNameCase("<Request><Action>GetRaeume</Action></Request>", kCaseLower),
            "<request><action>GetRaeume</action></request>");
  // The declaration and the attribute name Type are untouched, and the self-closing Empty is
  // lowered like any other start tag.
  EXPECT_EQ(ConvertTagNameCase("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><Root>"
                               "<Action Type=\"A\">X</Action><Empty/></Root>",
                               kCaseLower),
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><root>"
            "<action Type=\"A\">X</action><empty/></root>");
  // Attributes after a line break or tab keep their case as well.
  EXPECT_EQ(ConvertTagNameCase("<Item\n\tName=\"V\">T</Item>", kCaseLower),
            "<item\n\tName=\"V\">T</item>");
}

TEST(ConvertTagNameCase, LeavesMarkupOtherThanTagsAlone) {
  const std::string text =
      "<!DOCTYPE Req [<!ELEMENT Req ANY>]><Req><!-- <Keep> --><?Pi <X>?>"
      "<Name><![CDATA[<B>Bold</B> & <I>]]></Name></Req>";
  // Doctype, comment, processing instruction and CDATA content keep their case, even where they
  // contain something that looks like a tag.
  EXPECT_EQ(ConvertTagNameCase(text, kCaseLower),
            "<!DOCTYPE Req [<!ELEMENT Req ANY>]><req><!-- <Keep> --><?Pi <X>?>"
            "<name><![CDATA[<B>Bold</B> & <I>]]></name></req>");
  pugi::xml_document doc;
  // The converted text still parses, and the CDATA content reads back unchanged through the
  // lowered path.
  ASSERT_TRUE(doc.load_string(ConvertTagNameCase(text, kCaseLower).c_str()));
  EXPECT_EQ(NodeText(FindXMLNode(doc.document_element(), "name", false)), "<B>Bold</B> & <I>");
}

TEST(HelpersXml, EscapedTextReadsBackAsItWasWritten) {
  const std::string text = "M\u00fcller & \"Co\" <x>\r\nend";
  const std::string escaped = EscapeXml(text);
  // A raw CR would be turned into a line feed by any XML parser's line-end handling, so it is
  // written as a character reference to survive the round trip checked below.
  EXPECT_EQ(escaped, "M\u00fcller &amp; &quot;Co&quot; &lt;x&gt;&#13;\nend");
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(("<a b=\"" + escaped + "\">" + escaped + "</a>").c_str()));
  EXPECT_EQ(std::string(doc.child("a").text().get()), text);
  // What XML cannot carry at all is marked, never written raw.
  EXPECT_EQ(EscapeXml("a\x01"
                      "b\x7f"),
            "a?b\x7f");
}

TEST(HelpersXml, DocumentTextsCarryOnlyXmlCharacters) {
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("RESPONSE");
  root.append_child("a").text().set("ID \x01 and \x1f, tab\tkept");
  root.append_child("b").append_attribute("v").set_value("x\x02y");
  root.append_child("c").text().set("\xef\xbf\xbe \xc3\xbc \xff &#01;");  // U+FFFE, ü, a stray byte
  const std::string text = DocumentXMLText(doc);
  // Control characters in text and attribute values become question marks with the tab kept; the
  // noncharacter becomes a question mark, the valid two-byte letter stays, the stray byte becomes
  // a three-byte replacement sequence, and a literal reference in text is escaped as text.
  EXPECT_EQ(text,
            "<RESPONSE><a>ID ? and ?, tab\tkept</a><b v=\"x?y\"/>"
            "<c>? \xc3\xbc \xef\xbf\xbd &amp;#01;</c></RESPONSE>");
  // Allowed references stay; forbidden ones, decimal or hexadecimal, are marked.
  EXPECT_EQ(OnlyXmlCharacters("<a>&#13;&#x9;&#1;&#x1F;&#xFFFE;&#65;&#;&#x</a>"),
            "<a>&#13;&#x9;??\?&#65;&#;&#x</a>");
}

// Entries written while the list grows give the text the whole document would have given.
TEST(HelpersXml, AnswerTextWrittenPieceByPieceEqualsTheWholeDocument) {
  // fill builds the same document either way; with a writer it flushes after each Liste entry, so
  // the entries leave the document as they are written.
  const auto fill = [](pugi::xml_document& doc, TAnswerText* text) {
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    pugi::xml_node root = doc.append_child("RESPONSE");
    FindXMLNode(root, "Type", true).text().set("GetTeilnehmer");
    for (int i = 0; i < 3; ++i) {
      pugi::xml_node entry = root.append_child("Liste");
      FindXMLNode(entry, "pin", true).text().set(("1&<\x01\xff" + std::to_string(i)).c_str());
      FindXMLNode(entry, "empty", true);
      if (text) text->Flush();
    }
    FindXMLNode(root, "result.code", true).text().set("0");
    FindXMLNode(root, "result.description", true);
  };
  pugi::xml_document whole, streamed;
  fill(whole, nullptr);
  TAnswerText text(streamed);
  fill(streamed, &text);
  EXPECT_FALSE(streamed.document_element().child("Liste"));
  // Text produced through Flush and Finish must match the whole document's text, including the
  // escaping and filtering of the pin values.
  EXPECT_EQ(text.Finish(), DocumentXMLText(whole));
  // Nothing written yet: the document as it stands, an empty root included.
  pugi::xml_document bare;
  bare.append_child("RESPONSE");
  // Without any Flush, Finish gives the document's own text.
  EXPECT_EQ(TAnswerText(bare).Finish(), "<RESPONSE/>");
}

// A large answer tells the thread's scope what it has taken, in steps; a small one tells nothing.
TEST(HelpersXml, AnswerTextTellsItsGrowthInStepsToTheThreadsScope) {
  // Each entry holds 1000 characters and is flushed at once, so the answer grows by about a
  // kilobyte per step.
  const auto build = [](int entries) {
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("RESPONSE");
    TAnswerText text(doc);
    for (int i = 0; i < entries; ++i) {
      root.append_child("Liste").text().set(std::string(1000, 'x').c_str());
      text.Flush();
    }
    return text.Finish();
  };
  std::vector<uint64_t> told;
  // The callback collects the sizes reported on this thread while the scope exists.
  TAnswerGrowthScope scope([&](uint64_t bytes) { told.push_back(bytes); });
  build(10);
  // About 10 KB stays below one growth step, so nothing is reported.
  EXPECT_TRUE(told.empty());
  const std::string large = build(3000);
  ASSERT_FALSE(told.empty());
  EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
  // The last report lies within one step of the final size and is not above twice that size plus
  // one step.
  EXPECT_GE(told.back() + kAnswerGrowthStep, large.size());
  EXPECT_LE(told.back(), 2 * large.size() + kAnswerGrowthStep);
}

}  // namespace
}  // namespace parlevo
