// The rich-text markup parser: XHTML with CSS styles through the shared XML parser, into a run
// list. Each open element has its style on a stack; character data is cut into runs that carry
// the style in force when their first character arrived.
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "annotations/rich_text_private.h"
#include "cos/cos_xml.h"
#include "frame/xml/zep16_expat.h"
#include "support/core/as_errors.h"
#include "support/streams/as_stm_adaptor.h"

namespace {

using View = std::u16string_view;

constexpr uint32_t kReadBlock = 1024;
// Only these two XML errors make Parse answer 1. Another parser error just ends the reading loop,
// and the runs gathered until then are kept.
constexpr int kExpatSyntaxError = 2;
constexpr int kExpatInvalidToken = 4;

// Names as the parser reports them with namespace processing and a NUL separator: the namespace
// name directly followed by the local name. Made once for the process.
struct MarkupNames {
  std::u16string xhtml = u"http://www.w3.org/1999/xhtml";
  std::u16string xfaData = u"http://www.xfa.org/schema/xfa-data/1.0/";
};
const MarkupNames& Names() {
  static const MarkupNames names;
  return names;
}

// The name plain, or preceded by the namespace name.
bool NameIs(const ZEP16Char* name, View local, const std::u16string& space) {
  const View n(name);
  if (n == local) return true;
  return n.size() == space.size() + local.size() && n.substr(0, space.size()) == space &&
         n.substr(space.size()) == local;
}
bool ElementIs(const ZEP16Char* name, View local) { return NameIs(name, local, Names().xhtml); }

ASAtom Direction(View value) {
  if (value == u"ltr") return ASAtomFromString("ltr");
  if (value == u"rtl") return ASAtomFromString("rtl");
  return ASAtomNull;
}

// Used in the destructor and in catch blocks, so an error raised while destroying is swallowed and
// cannot replace the one under way.
void Destroy(ASCab cab) {
  if (cab) ASCatchToCode([&] { ASCab_Destroy(cab); });
}

// Parse feeds the stream to the XML parser, which calls back into the three handlers. In a
// paragraph holding a and then a bold b, the opening of the bold element sends a to the list as
// one run, and its end sends b as the next, with "bold" set.
class CRichTextParser : public LarkStdBase {
 public:
  CRichTextParser(ASCab runs, ASCab baseStyle, ASStm stm)
      : runs_(runs), baseStyle_(baseStyle), stm_(stm) {}
  ~CRichTextParser() override {
    for (ASCab style : styleStack_) Destroy(style);
    Destroy(currentRun_);
  }
  // The stack's styles and the current run are owned as plain handles; a copied parser would
  // destroy them twice.
  CRichTextParser(const CRichTextParser&) = delete;
  CRichTextParser& operator=(const CRichTextParser&) = delete;

  // 0 when the markup was read, 1 when reading failed.
  ASInt16 Parse();

 private:
  // Handlers run inside the XML parser, which must not be unwound: the first error is kept and
  // later events are ignored.
  template <class Body>
  static void Guarded(void* data, Body&& body) {
    auto* self = static_cast<CRichTextParser*>(data);
    if (self->failure_) return;
    self->failure_ = ASCatchToCode([&] { body(*self); });
  }
  static void OnStart(void* data, const ZEP16Char* name, const ZEP16Char** attributes) {
    Guarded(data, [&](CRichTextParser& p) { p.StartElement(name, attributes); });
  }
  static void OnEnd(void* data, const ZEP16Char*) {
    Guarded(data, [&](CRichTextParser& p) { p.EndElement(); });
  }
  static void OnCharacters(void* data, const ZEP16Char* text, int length) {
    Guarded(data, [&](CRichTextParser& p) { p.Characters(View(text, length > 0 ? length : 0)); });
  }

  void StartElement(const ZEP16Char* name, const ZEP16Char** attributes);
  void EndElement();
  void Characters(View text);

  ASCab Top() const { return styleStack_.empty() ? nullptr : styleStack_.back(); }
  void StartRun();
  void AppendCurrentRun();
  void ApplyAttributes(const ZEP16Char** attributes, bool body);

  ASErrorCode errorCode_ = 0;
  // One owned style per open element, the last in force. Each starts as a copy of the one below
  // it, so a change made by an inner element ends with that element.
  std::vector<ASCab> styleStack_;
  ASCab runs_;
  ASCab baseStyle_;
  // Owned here until AppendCurrentRun hands it to the list; null between runs.
  ASCab currentRun_ = nullptr;
  ASStm stm_;
  ASInt32 depth_ = 0;
  // The current run's characters, kept apart until the run goes into the list.
  std::u16string currentText_;
  // Tells a run without text from one with empty text: "text" is stored only when this is set.
  bool currentHasText_ = false;
  ASErrorCode failure_ = 0;
};

// The run needs its own copy of the style, because the stack entry is destroyed when its element
// ends. If the style itself carries "text", the run's characters begin with it.
void CRichTextParser::StartRun() {
  ASCab top = Top();
  currentRun_ = top ? ASCab_Dup(top) : ASCab_New();
  currentText_.clear();
  currentHasText_ = false;
  if (ASText text = ASCab_GetText(currentRun_, "text")) {
    currentText_.assign(RichTextUnits(text));
    currentHasText_ = true;
  }
}

void CRichTextParser::AppendCurrentRun() {
  if (!currentRun_) return;
  ASCab run = currentRun_;
  // Cleared before anything can fail. From here the catch block or RichTextAppendRun destroys the
  // run on an error, and the destructor must not do it again.
  currentRun_ = nullptr;
  try {
    if (currentHasText_)
      ASCab_PutText(run, "text",
                    ASTextFromSizedUnicode(currentText_.data(),
                                           static_cast<ASInt32>(currentText_.size() * 2),
                                           kUTF16HostEndian));
  } catch (...) {
    Destroy(run);
    throw;
  }
  RichTextAppendRun(runs_, run);
}

// Writes into the style that StartElement has just pushed, so the push has to come first.
// Attributes arrive as name and value pointers in turn, ended by a null.
void CRichTextParser::ApplyAttributes(const ZEP16Char** attributes, bool body) {
  ASCab style = Top();
  for (const ZEP16Char** pair = attributes; pair && pair[0] && pair[1]; pair += 2) {
    const View name(pair[0]);
    const View value(pair[1]);
    if (name == u"style") {
      RichTextReadStyle(reinterpret_cast<const ASUns16*>(pair[1]), style);
    } else if (name == u"dir") {
      const ASAtom dir = Direction(value);
      if (dir != ASAtomNull) ASCab_PutAtom(style, body ? "paradir" : "dir", dir);
    } else if (body && NameIs(pair[0], u"APIVersion", Names().xfaData)) {
      // RichTextRunsToText looks for this false on run "0" when it decides about a CR between
      // paragraphs. Inner elements copy the body's style, which carries the value into their runs.
      if (value.find(u"Larkwell:") == View::npos) ASCab_PutBool(style, "larkwellmarkup", false);
    }
  }
}

void CRichTextParser::StartElement(const ZEP16Char* name, const ZEP16Char** attributes) {
  if (depth_ == 0) depth_ = 1;
  ASCab top = Top();
  ASCab style = top ? ASCab_Dup(top) : baseStyle_ ? ASCab_Dup(baseStyle_) : ASCab_New();
  try {
    // Once on the stack the style is freed by EndElement or the destructor, so a later error in
    // this method, such as a bad colour value, does not leak it.
    styleStack_.push_back(style);
  } catch (...) {
    Destroy(style);
    throw;
  }
  // A new paragraph marks the run before it as a paragraph end: the run still being filled, or
  // else the last one in the list. This must precede AppendCurrentRun, which clears currentRun_.
  // With paragraphs a and b directly after one another, run "0" is marked when the second one
  // opens.
  if (ElementIs(name, u"p")) {
    if (currentRun_) {
      ASCab_PutBool(currentRun_, "endParagraph", true);
    } else if (ASCab last = RichTextLastRun(runs_)) {
      ASCab_PutBool(last, "endParagraph", true);
    }
  }
  AppendCurrentRun();
  if (ElementIs(name, u"body")) {
    ApplyAttributes(attributes, true);
  } else if (ElementIs(name, u"p") || ElementIs(name, u"span")) {
    ApplyAttributes(attributes, false);
  } else if (ElementIs(name, u"b")) {
    ASCab_PutBool(style, "bold", true);
    ASCab_PutInt(style, "fontWeight", 700);
  } else if (ElementIs(name, u"i")) {
    ASCab_PutBool(style, "italic", true);
    ASCab_PutAtom(style, "fontStyle", ASAtomFromString("italic"));
  } else if (ElementIs(name, u"br")) {
    // Pending characters have already gone into the list, so the break joins the run before it: a,
    // a break and b give one run of a plus CR and one of b. With no run yet, a new run starts with
    // the CR, and EndElement stores it.
    if (ASCab last = RichTextLastRun(runs_)) {
      ASText text = ASCab_GetText(last, "text");
      std::u16string units = text ? std::u16string(RichTextUnits(text)) : std::u16string();
      units.push_back(u'\r');
      ASCab_PutText(last, "text",
                    ASTextFromSizedUnicode(units.data(), static_cast<ASInt32>(units.size() * 2),
                                           kUTF16HostEndian));
    } else {
      StartRun();
      currentText_.push_back(u'\r');
      currentHasText_ = true;
    }
  }
  ++depth_;
}

void CRichTextParser::EndElement() {
  --depth_;
  if (!styleStack_.empty()) {
    ASCab style = styleStack_.back();
    styleStack_.pop_back();
    Destroy(style);
  }
  // The run copied its style when it started, so popping the closing element's style first changes
  // nothing in it.
  AppendCurrentRun();
}

// The XML parser may deliver one stretch of text in several calls; the pieces join in one run
// until an element opens or closes. Only the newly added units are searched for line feeds.
void CRichTextParser::Characters(View text) {
  if (!currentRun_) StartRun();
  const size_t from = currentText_.size();
  currentText_.append(text);
  for (size_t i = from; i < currentText_.size(); ++i)
    if (currentText_[i] == u'\n') currentText_[i] = u'\r';
  currentHasText_ = true;
}

ASInt16 CRichTextParser::Parse() {
  XMLParserStartOnce();
  ZEP16Parser parser = ZEP16ExpatParserCreateNS(nullptr, 0);
  // Without the XML parser nothing can be read; the markup is not taken for empty text.
  if (!parser) return 1;
  ZEP16ExpatSetUserData(parser, this);
  ZEP16ExpatSetElementHandler(parser, OnStart, OnEnd);
  ZEP16ExpatSetCharacterDataHandler(parser, OnCharacters);
  bool inputFailed = false;
  ASErrorCode code = ASCatchToCode([&] {
    char block[kReadBlock];
    for (;;) {
      const uint32_t count = ASStmRead(block, 1, kReadBlock, stm_);
      if (count == 0 && (stm_->flags & kASStmError)) {
        inputFailed = true;
        break;
      }
      // An empty read without the error flag is the end of the input; the parser then gets an
      // empty last block, which tells it that the document is complete.
      const int last = count == 0 ? 1 : 0;
      if (!ZEP16ExpatParse(parser, block, static_cast<int>(count), last)) break;
      if (failure_ || last) break;
    }
  });
  const int xmlError = ZEP16ExpatGetErrorCode(parser);
  if (xmlError == kExpatSyntaxError || xmlError == kExpatInvalidToken) errorCode_ = kASErrBadParm;
  ZEP16ExpatParserFree(parser);
  if (!code) code = failure_ ? failure_ : errorCode_;
  return code != 0 || inputFailed ? 1 : 0;
}

}  // namespace

ASInt16 RichTextParseStream(ASStm stm, ASCab runs, ASCab baseStyle) {
  if (!stm || !runs) ASRaise(kASErrBadParm);
  CRichTextParser parser(runs, baseStyle, stm);
  return parser.Parse();
}

ASBool RichTextParseText(ASText text, ASCab runs, ASCab baseStyle) {
  if (!text || !runs) ASRaise(kASErrBadParm);
  char* utf8 = static_cast<char*>(ASTextGetUnicodeCopy(text, kUTF8));
  if (!utf8) ASRaise(kASErrNoMemory);
  ASInt16 result = 1;
  // The stream closes when the lambda ends, before the buffer it was opened on is freed, and a
  // raise is held back until after that. As the length comes from strlen, a zero character inside
  // the text ends the markup there.
  const ASErrorCode code = ASCatchToCode([&] {
    std::unique_ptr<std::remove_pointer_t<ASStm>, ASStmCloser> stm(
        ASMemStmOpenRead(utf8, static_cast<int32_t>(std::strlen(utf8))));
    if (!stm) ASRaise(kASErrNoMemory);
    result = RichTextParseStream(stm.get(), runs, baseStyle);
  });
  ASFree(utf8);
  if (code) ASRaise(code);
  if (result == 0) return false;
  ASCab run = baseStyle ? ASCab_Dup(baseStyle) : ASCab_New();
  try {
    ASCab_PutText(run, "text", ASTextDup(text));
  } catch (...) {
    Destroy(run);
    throw;
  }
  RichTextAppendRun(runs, run);
  return true;
}
