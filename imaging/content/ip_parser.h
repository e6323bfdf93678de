// The content-stream parser: reads a decoded content stream token by token, keeps an operand
// stack, interns names, and compiles each operator through its rule into compiled content. A
// step reads at most 150 tokens; a step that meets data not yet arrived can suspend and resume.
#pragma once

#include <map>
#include <unordered_map>
#include <vector>

#include "cos/cos.h"
#include "cos/cos_lexer.h"
#include "cos/cos_string_atoms.h"
#include "imaging/content/ip_compiled.h"
#include "imaging/content/ip_inline_images.h"
#include "imaging/content/ip_operators.h"
#include "imaging/content/ip_smart_pointer.h"
#include "postscript/port/pd_page_t3_usage.h"
#include "support/streams/as_stm_class.h"

struct DocResourcesRec;
struct _t_PDDoc;
struct _t_PDPage;

// Told about content errors that parsing goes on after; answers whether to go on.
using IPErrorProc = ASInt16 (*)(void* clientData, ASErrorCode code, const char* text);

// A marked-content operator as the content gave it, kept beside the compiled content, which
// replaces most tags by a generic one and keeps the property list only of OC and Span.
struct IPMarkedContentSource {
  ASAtom tag;
  CosRef properties;  // the null object for BMC; a name stands for a Properties resource
};

// The record handed to outside warning handlers with a reported content error.
struct IPWarningRecord {
  ASInt32 one;  // 1
  ASErrorCode code;
  const char* text;
};

enum : ASInt32 { kIPStateNotBegun = 0, kIPStateOpen = 1, kIPStateFinished = 2 };
enum : ASUns32 { kIPParserRunFailed = 0x1, kIPParserUnknownReported = 0x4 };
// Outside warning kind and subkind of reported content errors.
constexpr ASUns32 kIPWarningKind = 0x10;
constexpr ASUns32 kIPWarningSubkind = 3;

class IPParser : public LarkStdBase {
 public:
  IPParser(CosDoc doc, DocResourcesRec* resources, CosObj object);
  // Nested content: the parent's document and resources; the parent's base object unless the
  // content has its own Resources.
  IPParser(const SmartPointer<IPParser>& parent, CosObj content);
  // A page of another document, drawn for a reference form: the parser takes over one open
  // reference to the document, the acquired page and the path, and releases them when it goes, so
  // the page's objects stay readable while its compiled content is played. Releases all three when
  // construction fails.
  IPParser(_t_PDDoc* targetDoc, _t_PDPage* targetPage, ASInt32 pageIndex, ASFileSys fileSys,
           ASPathName path);
  ~IPParser() override;
  IPParser(const IPParser&) = delete;
  IPParser& operator=(const IPParser&) = delete;

  // Frees the compiled content and starts afresh.
  void Reset();
  // Frees the compiled content, holding nothing until the next run starts afresh.
  void Release();
  // The bytes the compiled content holds (its chunks, their records and the directory).
  size_t CompiledBytes() const;
  // Opens the base object, or resumes a suspended parse at the last complete operator.
  void Begin();
  // One step of at most 150 tokens; 0 or the error that ended it.
  ASErrorCode Step(ASBool trimAtEnd, ASBool allowSuspend, IPErrorProc errorProc, void* clientData);
  // Parses the content object to its end; raises 0x2007000F when a step fails.
  void Run(ASBool trimAtEnd, ASBool allowSuspend, IPErrorProc errorProc, void* clientData);
  void RunContent(CosObj content, ASBool trimAtEnd, ASBool allowSuspend, IPErrorProc errorProc,
                  void* clientData);
  // Appends a stop record to the operator stream.
  void AppendStop();
  // Hands a content error to the outside warning handlers and, unless noCallback, to the
  // step's error procedure; answers whether to go on.
  ASInt16 ReportError(ASErrorCode code, const char* text, ASBool noCallback = false);
  // Whether the content's resources use overprint or transparency, for a request mask (bit 0x1:
  // walk the base object itself, else its inherited Resources, for overprint). Answers are kept
  // per mask until the parser is reset.
  ASBool UsesOverprint(ASUns32 mask);
  ASBool UsesTransparency(ASUns32 mask);
  ASBool SetFileNoWait(ASBool on);
  ASBool IsFileIncomplete();

  // Borrowed; null out of range, or for an image a single pass has drawn.
  InlineImage* GetInlineImage(ASInt32 index);
  // A single pass reads the content once, for one drawing that is all the content serves: each
  // inline image is freed, with its dictionary, once the machine has drawn it, so are the chunks
  // the machine has left behind, and the next run of content a single pass went through parses
  // the content again.
  void SetSinglePass(bool on) { singlePass_ = on; }
  bool SinglePass() const { return singlePass_; }
  // The machine has drawn the inline image; a single pass frees it.
  void InlineImageDrawn(ASInt32 index);
  // The machine went on from the chunks before to those now (one of each kind); a single pass
  // frees those it left, once nothing the machine holds refers back to them (freeNow): the
  // chunks the parser still writes or may go back to stay.
  void ChunksLeft(IPChunk* const before[4], IPChunk* const now[4], bool freeNow);
  // Whether a single pass freed part of the compiled content.
  bool Consumed() const { return consumed_; }
  // Borrowed: the name's atom; null for an unknown number.
  const CTesselStringAtom* GetName(ASInt32 number) const;
  // The object at an index of the object list; the null object out of range.
  CosObj GetObject(ASInt32 index) const;
  // The chunk in a directory slot; null for a slot the directory does not hold.
  IPChunk* ChunkAtSlot(ASInt32 slot) const;
  // Borrowed: the source of the BMC, or of the BDC or DP of a tag other than OC and Span, whose
  // opcode sits at that operator position; null for any other position.
  const IPMarkedContentSource* MarkedContentAt(const IPCursorPair& at) const;

  const IPCursor& StartCursor() const { return startCursor_; }
  // The serial of the document whose content this is (0 without one).
  ASUns32 DocSerial() const { return docSerial_; }
  const IPCursor& EndCursor() const { return endCursor_; }
  ASInt32 State() const { return state_; }
  ASUns16 Suspended() const { return suspended_; }
  ASUns16 UnknownCount() const { return unknownCount_; }
  // The XObject names compiled so far (one per Do).
  ASUns16 NameObjectCount() const { return nameObjectCount_; }
  // Whether a text object was compiled: its records keep what its first drawing measured.
  bool HasText() const { return hasText_; }
  ASUns32 Flags() const { return flags_; }
  ASInt32 NameCount() const { return static_cast<ASInt32>(names_.size()); }
  ASInt32 ObjectCount() const { return static_cast<ASInt32>(objects_.size()); }
  PageT3Usage* T3Usage() const { return t3Usage_; }
  DocResourcesRec* Resources() const { return resources_; }
  CosObj BaseObject() const { return baseObject_; }
  // The page of another document this parser draws; null for content of the parser's own.
  _t_PDPage* TargetPage() const { return targetPageRec_; }
  ASInt32 TargetPageIndex() const { return targetPage_; }
  const float* ContentBounds() const { return contentBounds_; }
  ASUns16 ContentBoundsKnown() const { return boundsKnown_; }
  void SetContentBounds(const float bounds[4], ASUns16 known);

  // Parser-side rules of the operator table; each works on the operand stack of the operator
  // just read.
  void RuleGeneric();
  void RuleGenericNotInText();
  void RuleGenericInText();
  void RulePathSegment();
  void RulePaintPath();
  void RuleClip();
  void RuleColorComponents();
  void RuleColorWithPattern();
  void RuleNumberNotBelow();
  void RuleDash();
  void RuleBeginText();
  void RuleEndText();
  void RuleShowString();
  void RuleShowArray();
  void RuleSave();
  void RuleMarkedContentTag();
  void RuleMarkedContentWithProperties();
  void RuleEndMarkedContent();
  void RuleCompatibilityBegin();
  void RuleCompatibilityEnd();
  void RuleKeywordOperand();
  void RuleMark();
  void RuleInlineImageBegin();
  void RuleEndArray();
  void RuleEndDictionary();
  void RuleInlineImage();
  void RuleDiscardString();
  void RuleNeverCalled();

 protected:
  // Where decoded content comes from; tests put streams of their own in its place.
  virtual ASIOStm OpenDecoded(CosObj stream);
  virtual ASIOStm OpenContentsArray(CosObj contents);

 private:
  void Initialise();
  void ReleaseTarget();
  void CreateChunks();
  void FreeCompiled();
  IPChunk* NewChunk(ASInt32 kind, ASInt32 capacity, ASInt32 growth);
  void LoadChunks(const IPCursor& cursor);
  void WriteEndCursor();
  // Takes the object at the index out of the index by handle, where it stands there.
  void ForgetObjectIndex(ASInt32 index);
  void SwitchChunks(ASUns32 headRoom);
  void TrimChunks();
  void OpenBase();
  void ReleaseStream();
  // Notes the resume point: the stream position and what the side chunks and object list held.
  void SaveMark();
  void RestoreMark();
  void Keyword(const char* text);
  void Unknown(const char* text);
  ASInt32 InternName(const char* text);
  ASErrorCode BadToken(const char* text);
  // Ends the step with the error of damaged content as a raise from the rule would, without one:
  // the step's caller only records the error, and the first raise of a process is costly. The
  // rule returns at once after it.
  void Refuse(ASErrorCode code) { refused_ = code; }

  // Compiled-content writers.
  void Write16(ASInt32 value);
  void WriteFloat(float value);
  void Write32(ASInt32 value);
  ASUns32 AllocRecord(ASUns32 size);
  ASUns32 Checked16(ASUns32 offset);
  ASUns8* RecordAt(ASUns32 offset) { return records_->bytes->data + offset; }

  // Operand stack helpers.
  ASInt32 CountAboveMark() const;
  ASInt32 FindMark() const;
  IPOperand Pop(ASUns16 wanted);
  // False when too few operands: the operator is refused.
  bool CountCheck();
  void DropOperands(ASInt32 count);
  float PopReal();
  void WriteOperandForLetter(IPOperand operand, char letter);
  void WriteGenericOperands();
  void PaintOpenPath(ASUns16 operatorFlags);
  void CheckSegments(const IPPathHeader& header);
  ASBool NameIsNew(ASInt32 number) const;
  void ForgetNewestName();
  ASInt32 ReplaceTag(ASInt32 number, const char* generic);
  // One more level of marked content; operands left under it are reported and dropped.
  void OpenMarkedContent(const char* name);
  // Notes the source of the marked-content operator written at a position.
  void KeepMarkedContent(const IPCursorPair& at, ASAtom tag, CosObj properties);
  ASInt32 AddObject(CosObj obj);
  ASInt32 FindOrAddObject(CosObj obj);
  CosObj OperandToCos(const IPOperand& operand, ASInt32 depth);
  ASInt32 BuildDictionary(ASInt32 opener);
  const char* OperatorName() const;
  ASBool InText() const { return inText_; }

  // Base, document and content.
  CosObj baseObject_;
  DocResourcesRec* resources_;
  CosDoc doc_;
  ASUns32 docSerial_;
  CosObj contentObject_;
  CosObj streamObject_;
  ASIOStm stream_;
  ASInt64 savedPosition_ = 0;
  ASUns16 suspended_ = 0;
  IPOperatorRec* current_ = nullptr;
  std::vector<IPOperand> operands_;
  ASInt64 pathHeader_ = -1;
  ASInt64 pathFirstSegment_ = -1;
  std::vector<ASInt32> compatibility_;
  // What a resume restores: side-chunk and object counts at the resume point, and the
  // compatibility entries that EX took away since then.
  IPChunk* stringsAtMark_ = nullptr;
  ASUns32 stringCountAtMark_ = 0;
  IPChunk* recordsAtMark_ = nullptr;
  ASUns32 recordCountAtMark_ = 0;
  size_t objectsAtMark_ = 0;
  size_t markedAtMark_ = 0;
  size_t compatLowAtMark_ = 0;
  std::vector<ASInt32> compatPopped_;
  ASUns16 markedDepth_ = 0;
  ASInt32 state_ = kIPStateNotBegun;
  bool released_ = false;  // the compiled content was freed; the next run makes it anew
  bool hasText_ = false;
  bool singlePass_ = false;
  bool consumed_ = false;
  std::vector<IPChunk*> left_;  // chunks a single pass left, not yet freed
  ASBool inText_ = false;
  ASBool clipPending_ = false;
  ASBool evenOddClipPending_ = false;
  ASUns16 unknownCount_ = 0;
  ASUns32 flags_ = 0;
  ASErrorCode refused_ = 0;
  IPErrorProc errorProc_ = nullptr;
  void* errorData_ = nullptr;
  // Current chunks of the four kinds.
  IPChunk* operators_ = nullptr;
  IPChunk* strings_ = nullptr;
  IPChunk* records_ = nullptr;
  IPChunk* spare_ = nullptr;
  // Names by atom creation order, and atoms by name number.
  std::map<ASUns64, ASInt32> nameMap_;
  std::vector<CTesselStringAtom> names_;
  std::vector<CosRef> objects_;
  std::unordered_map<ASUns64, ASInt32> objectIndex_;  // first index of each handle
  // Sources of marked-content operators in the order of their operator positions.
  struct MarkedEntry {
    IPCursorPair at;
    IPMarkedContentSource source;
  };
  std::vector<MarkedEntry> marked_;
  // Names interned since the last operator that consumed operands: the current operator's own.
  size_t namesAtOperatorStart_ = 0;
  // The directory: 4-byte references (indexes into chunks_) at slots 0, 4, 8 ...
  ASArray* directory_ = nullptr;
  std::vector<IPChunk*> chunks_;
  PageT3Usage* t3Usage_ = nullptr;
  ASInt32 targetPage_ = -1;
  ASFileSys targetFileSys_ = nullptr;
  ASPathName targetPath_ = nullptr;
  _t_PDDoc* targetDoc_ = nullptr;
  _t_PDPage* targetPageRec_ = nullptr;
  IPCursor startCursor_{};
  IPCursor endCursor_{};
  SmartPointer<IIList> inlineImages_;
  float contentBounds_[4] = {1e30f, 1e30f, -1e30f, -1e30f};
  ASUns16 boundsKnown_ = 0;
  ASUns16 nameObjectCount_ = 0;
  struct FeatureCache {
    ASUns16 valid;
    ASBool answer;
    ASUns32 mask;
  };
  FeatureCache overprint_{};
  FeatureCache transparency_{};
  CosToken token_;
};
