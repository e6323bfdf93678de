// Annotation tests that read and write rich text: the binder with the shared XML parser, cabinets
// the test owns, and run lists described as one line of text.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "annotations/rich_text.h"
#include "annotations/tests/annot_doc_env.h"
#include "support/streams/as_stm_adaptor.h"

// Gives rich text tests a fixture that runs the parser, the writer and the style reader and turns
// their results into strings that can be compared. The helpers that parse and write call the
// tested code through RaisedBy, so a raised error shows up as a failed expectation. Cabinets given
// to Own stay alive until TearDown, which destroys them while the binder is still running.
// Describe walks a run list with nested enumerations, runs first, then values, then font families,
// each appending to a string passed as the callback data.
class RichTextTest : public AnnotDocTest {
 protected:
  void SetUp() override {
    AnnotDocTest::SetUp();
    StartBinderForAnnotTest();
  }
  void TearDown() override {
    // Cabinets go before the binder stops and before the base fixture is torn down, the reverse of
    // the order in SetUp. A cabinet must be in the list only once, and one that was put into
    // another cabinet is left to that cabinet.
    for (ASCab cab : owned_) EXPECT_EQ(RaisedBy([&] { ASCab_Destroy(cab); }), 0u);
    owned_.clear();
    StopBinderForAnnotTest();
    AnnotDocTest::TearDown();
  }

  // The cabinet, destroyed at the end of the test.
  ASCab Own(ASCab cab) {
    owned_.push_back(cab);
    return cab;
  }
  ASCab NewList() { return Own(ASCab_New()); }

  static std::string Utf8(ASText text) {
    // The copy belongs to this function, which frees it once the string holds the bytes; a null
    // copy reads as empty text.
    char* bytes = static_cast<char*>(ASTextGetUnicodeCopy(text, kUTF8));
    std::string out = bytes ? bytes : "";
    ASFree(bytes);
    return out;
  }
  static ASText TextOf(const std::string& utf8) {
    return ASTextFromSizedUnicode(utf8.data(), static_cast<ASInt32>(utf8.size()), kUTF8);
  }

  // The markup read by RichTextParseText into a new owned list; *fallback gets its answer.
  ASCab ParseMarkup(const std::string& markup, ASCab base = nullptr, bool* fallback = nullptr) {
    ASCab runs = NewList();
    ASText text = TextOf(markup);
    // Stays false when the call raises, so *fallback then reads as no fallback.
    ASBool answer = false;
    EXPECT_EQ(RaisedBy([&] { answer = RichTextParseText(text, runs, base); }), 0u) << markup;
    ASTextDestroy(text);
    if (fallback) *fallback = answer;
    return runs;
  }
  // RichTextParseStream's answer over the markup's bytes.
  ASInt16 ParseStream(const std::string& markup, ASCab runs) {
    ASStm stm = ASMemStmOpenRead(markup.data(), static_cast<int32_t>(markup.size()));
    // Remains -1 if the call raises, which keeps that case apart from the 0 and 1 that the parser
    // tests expect.
    ASInt16 result = -1;
    EXPECT_EQ(RaisedBy([&] { result = RichTextParseStream(stm, runs, nullptr); }), 0u);
    ASStmClose(stm);
    return result;
  }
  std::string Markup(ASCab runs, ASCab base = nullptr, bool bodyStyle = false) {
    std::string out;
    EXPECT_EQ(RaisedBy([&] {
                ASText text = RichTextRunsToMarkup(runs, base, bodyStyle);
                out = Utf8(text);
                ASTextDestroy(text);
              }),
              0u);
    return out;
  }
  ASCab Style(const char16_t* css) {
    ASCab style = nullptr;
    EXPECT_EQ(RaisedBy([&] { style = RichTextParseStyle(reinterpret_cast<const ASUns16*>(css)); }),
              0u);
    return Own(style);
  }

  // A run list as one line: runs joined by " | ", each its values as key=value in key order;
  // texts with \r for CR, colours packed as #RRGGBB, families as [a,b], no underline as -1.
  static std::string Describe(ASCab runs) {
    std::string out;
    ASCab_Enum(runs, &DescribeRun, &out);
    return out;
  }
  static std::string DescribeValues(ASCab run) {
    std::string out;
    ASCab_Enum(run, &DescribeValue, &out);
    return out;
  }

  std::vector<ASCab> owned_;

 private:
  static ASBool DescribeRun(ASCab cab, const char* key, ASInt16 type, void* data) {
    auto* out = static_cast<std::string*>(data);
    // The separator goes in front of a run, and only once something has been written, so none
    // trails at the end of the line.
    if (!out->empty()) *out += " | ";
    *out += type == kASValueCabinet ? DescribeValues(ASCab_GetCab(cab, key)) : "(not a run)";
    return true;
  }
  static ASBool DescribeFamily(ASCab cab, const char* key, ASInt16, void* data) {
    auto* out = static_cast<std::string*>(data);
    // The list string starts as "[", so a size above 1 means that a family is already in it.
    if (out->size() > 1) *out += ",";
    *out += ASAtomGetString(ASCab_GetAtom(cab, key, ASAtomNull));
    return true;
  }
  static ASBool DescribeValue(ASCab cab, const char* key, ASInt16 type, void* data) {
    auto* out = static_cast<std::string*>(data);
    if (!out->empty()) *out += " ";
    *out += key;
    *out += "=";
    char buffer[32];
    switch (type) {
      case kASValueBool:
        *out += ASCab_GetBool(cab, key, false) ? "1" : "0";
        break;
      case kASValueInteger:
        *out += std::to_string(ASCab_GetInt(cab, key, 0));
        break;
      case kASValueAtom: {
        const ASAtom atom = ASCab_GetAtom(cab, key, ASAtomNull);
        *out += atom == ASAtomNull ? "-1" : ASAtomGetString(atom);
        break;
      }
      case kASValueDouble:
        // %g drops trailing zeros: 12.0 prints as 12, while 14.5 stays 14.5.
        std::snprintf(buffer, sizeof buffer, "%g", ASCab_GetDouble(cab, key, 0));
        *out += buffer;
        break;
      case kASValueText:
        // Going byte by byte is enough, because a CR byte cannot occur inside a multi-byte UTF-8
        // sequence.
        for (char c : Utf8(ASCab_GetText(cab, key))) *out += c == '\r' ? std::string("\\r") : std::string(1, c);
        break;
      case kASValueCabinet:
        if (std::string(key) == "textColor") {
          // A colour that cannot be packed gives -1, which prints as #FFFFFFFF; its eight digits
          // keep it apart from white, #FFFFFF.
          std::snprintf(buffer, sizeof buffer, "#%06X",
                        static_cast<unsigned>(RichTextColorToPacked(ASCab_GetCab(cab, key),
                                                                    kPDColorSpaceRGB, -1)));
          *out += buffer;
        } else {
          std::string list = "[";
          ASCab_Enum(ASCab_GetCab(cab, key), &DescribeFamily, &list);
          *out += list + "]";
        }
        break;
      case kASValueString:
        *out += ASCab_GetString(cab, key);
        break;
      default:
        *out += "?";
    }
    return true;
  }
};
