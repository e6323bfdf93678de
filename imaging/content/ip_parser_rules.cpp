// Parser-side operator rules: operand checks, what each operator writes into compiled content,
// and the structure the parser keeps (text objects, marked content, compatibility sections,
// paths and clips, arrays, dictionaries and inline images).
#include <cstring>
#include <string>

#include "imaging/content/ip_parser.h"
#include "imaging/ip_image_procs.h"
#include "support/core/as_atoms.h"

namespace {

constexpr ASErrorCode kErrTooFew = 0x20070001;
constexpr ASErrorCode kErrType = 0x20070002;
constexpr ASErrorCode kErrRange = 0x20070003;
constexpr ASErrorCode kErrStructure = 0x2007000A;
constexpr ASErrorCode kErrDashNegative = 0x20070012;
constexpr ASErrorCode kErrDashLong = 0x20070013;
constexpr ASErrorCode kErrBelowMinimum = 0x20070014;
constexpr ASErrorCode kErrExtraOperands = 0x20070022;
constexpr ASErrorCode kErrNotSegment = 0x20070028;
constexpr ASErrorCode kErrInText = 0x20070029;
constexpr ASErrorCode kErrColorCount = 0x2007002B;
constexpr ASErrorCode kErrOutsideText = 0x2007002F;
constexpr ASErrorCode kErrTooManyColors = 0x20070040;
constexpr ASErrorCode kErrLimit = 0x20000004;
constexpr ASErrorCode kErrOddDict = 0x20020016;
constexpr ASErrorCode kErrDictKey = 0x20020023;
constexpr ASInt32 kMaxColorComponents = 32;
constexpr ASInt32 kMaxDashElements = 11;
constexpr ASInt32 kMaxArrayElements = 4095;
constexpr ASInt32 kMaxDictOperands = 32766;

float FloatOf(const IPOperand& operand) {
  float value;
  std::memcpy(&value, &operand.value, sizeof value);
  return value;
}

ASUns16 PaintFlags(ASInt32 index) {
  switch (index) {
    case kIPOpb:
      return 0x54;
    case kIPOpB:
      return 0x14;
    case kIPOpbStar:
      return 0x58;
    case kIPOpBStar:
      return 0x18;
    case kIPOpf:
    case kIPOpF:
      return 0x04;
    case kIPOpfStar:
      return 0x08;
    case kIPOps:
      return 0x50;
    case kIPOpS:
      return 0x10;
    default:
      return kIPPathNoPaint;
  }
}

// A string tag as a name: its bytes up to the first NUL, as the machine reads such a tag.
ASAtom StringTagAtom(const ASUns8* bytes) {
  const ASUns16 length = IPReadAt<ASUns16>(bytes - 2);
  const auto* text = reinterpret_cast<const char*>(bytes);
  return ASAtomFromString(std::string(text, strnlen(text, length)).c_str());
}

}  // namespace

// ---- Operand stack --------------------------------------------------------------------------

ASInt32 IPParser::FindMark() const {
  for (size_t i = operands_.size(); i-- > 0;)
    if (operands_[i].type == kIPMark) return static_cast<ASInt32>(i);
  return -1;
}

ASInt32 IPParser::CountAboveMark() const {
  return static_cast<ASInt32>(operands_.size()) - (FindMark() + 1);
}

IPOperand IPParser::Pop(ASUns16 wanted) {
  if (operands_.empty()) ASRaise(kErrTooFew);
  IPOperand operand = operands_.back();
  operands_.pop_back();
  IPCheckOperandTypes(&operand, wanted);
  return operand;
}

float IPParser::PopReal() { return FloatOf(Pop(kIPReal)); }

const char* IPParser::OperatorName() const { return current_ ? current_->name : ""; }

bool IPParser::CountCheck() {
  const ASInt32 count = CountAboveMark();
  if (count < current_->signatureLength) {
    Refuse(kErrTooFew);
    return false;
  }
  if (count > current_->signatureLength) ReportError(kErrExtraOperands, OperatorName());
  return true;
}

void IPParser::DropOperands(ASInt32 count) {
  operands_.resize(operands_.size() - static_cast<size_t>(count));
}

void IPParser::WriteOperandForLetter(IPOperand operand, char letter) {
  if (letter >= '1' && letter <= '9') {
    IPCheckOperandTypes(&operand, kIPInteger);
    if (operand.value > letter - '0' || operand.value < -32768) ASRaise(kErrRange);
    Write16(operand.value);
    return;
  }
  switch (letter) {
    case 'L':
      IPCheckOperandTypes(&operand, kIPName);
      Write16(operand.value);
      return;
    case 'X': {
      IPCheckOperandTypes(&operand, kIPName);
      IPNameObjectRecord record{};
      record.name =
          CosNewNameFromString(doc_, 0, names_[static_cast<size_t>(operand.value)].c_str());
      record.slot = 0;
      record.offset = -1;
      const ASUns32 offset = AllocRecord(sizeof record);
      std::memcpy(RecordAt(offset), &record, sizeof record);
      if (nameObjectCount_ < 0xFFFF) ++nameObjectCount_;
      Write16(static_cast<ASInt32>(offset));
      return;
    }
    case 'a':
      IPCheckOperandTypes(&operand, kIPArray);
      Write16(static_cast<ASInt32>(Checked16(static_cast<ASUns32>(operand.value))));
      return;
    case 'f':
      IPCheckOperandTypes(&operand, kIPReal);
      WriteFloat(FloatOf(operand));
      return;
    case 's':
      IPCheckOperandTypes(&operand, kIPString);
      Write16(static_cast<ASInt32>(Checked16(static_cast<ASUns32>(operand.value))));
      return;
    default:
      ASRaise(kASErrGeneral);
  }
}

void IPParser::WriteGenericOperands() {
  const ASInt32 n = current_->signatureLength;
  const size_t base = operands_.size() - static_cast<size_t>(n);
  for (ASInt32 i = 0; i < n; ++i)
    WriteOperandForLetter(operands_[base + static_cast<size_t>(i)], current_->signature[i]);
  DropOperands(n);
}

// ---- Generic --------------------------------------------------------------------------------

void IPParser::RuleGeneric() {
  Write16(current_->index);
  if (!CountCheck()) return;
  WriteGenericOperands();
}

void IPParser::RuleGenericNotInText() {
  if (inText_) ReportError(kErrInText, OperatorName());
  RuleGeneric();
}

void IPParser::RuleGenericInText() {
  if (!inText_) ReportError(kErrOutsideText, OperatorName());
  RuleGeneric();
}

void IPParser::RuleNeverCalled() {}

// ---- Paths ----------------------------------------------------------------------------------

void IPParser::RulePathSegment() {
  if (inText_) ReportError(kErrInText, OperatorName());
  if (!CountCheck()) return;
  if (pathHeader_ < 0) {
    pathHeader_ = AllocRecord(sizeof(IPPathHeader));
    pathFirstSegment_ = -1;
  }
  const ASUns32 at = ASArrayAppend2(records_->bytes, static_cast<ASUns16>(current_->index));
  if (pathFirstSegment_ < 0) pathFirstSegment_ = at;
  if (pathHeader_ > kIPMaxOffset || pathFirstSegment_ > kIPMaxOffset) ASRaise(kErrLimit);
  const ASInt32 n = current_->signatureLength;
  const size_t base = operands_.size() - static_cast<size_t>(n);
  for (size_t i = base; i < operands_.size(); ++i) {
    IPOperand operand = operands_[i];
    IPCheckOperandTypes(&operand, kIPReal);
    ASArrayAppend4(records_->bytes, static_cast<ASUns32>(operand.value));
  }
  DropOperands(n);
}

void IPParser::CheckSegments(const IPPathHeader& header) {
  const ASUns8* bytes = records_->bytes->data;
  const ASUns64 end = static_cast<ASUns64>(pathFirstSegment_) + header.segmentBytes;
  if (end > records_->bytes->count) ASRaise(kErrNotSegment);
  for (ASUns64 at = static_cast<ASUns64>(pathFirstSegment_); at < end;) {
    if (at + 2 > end) ASRaise(kErrNotSegment);
    const ASUns16 index = IPReadAt<ASUns16>(bytes + at);
    const IPOperatorRec* rec = index <= 83 ? IPOperatorAt(index) : nullptr;
    if (!rec || rec->parserHandler != &IPParser::RulePathSegment) ASRaise(kErrNotSegment);
    for (ASInt32 i = 0; i < rec->signatureLength; ++i)
      if (rec->signature[i] != 'f') ASRaise(kErrType);
    at += 2 + 4 * static_cast<ASUns64>(rec->signatureLength);
    if (at > end) ASRaise(kErrNotSegment);
  }
}

void IPParser::PaintOpenPath(ASUns16 operatorFlags) {
  if (pathHeader_ < 0) return;
  ASUns16 flags = operatorFlags;
  if (clipPending_)
    flags |= kIPPathClipNonZero;
  else if (evenOddClipPending_)
    flags |= kIPPathClipEvenOdd;
  const auto headerAt = static_cast<ASUns32>(pathHeader_);
  IPPathHeader header;
  std::memcpy(&header, RecordAt(headerAt), sizeof header);
  header.box[0] = header.box[1] = -1e30f;
  header.box[2] = header.box[3] = 1e30f;
  header.flags |= flags;
  header.segmentBytes += records_->bytes->count - static_cast<ASUns32>(pathFirstSegment_);
  CheckSegments(header);
  std::memcpy(RecordAt(headerAt), &header, sizeof header);
  Write16(kIPOpPath);
  Write16(static_cast<ASInt32>(headerAt));
  pathHeader_ = pathFirstSegment_ = -1;
  clipPending_ = evenOddClipPending_ = false;
}

void IPParser::RulePaintPath() {
  if (current_->index == kIPOpB && inText_) ReportError(kErrInText, "B");
  PaintOpenPath(PaintFlags(current_->index));
}

void IPParser::RuleClip() {
  if (inText_) ReportError(kErrInText, OperatorName());
  if (clipPending_ || evenOddClipPending_) ReportError(kErrStructure, "extra clip");
  if (!CountCheck()) return;
  if (current_->index == kIPOpW)
    clipPending_ = true;
  else
    evenOddClipPending_ = true;
}

// ---- Colours and numbers --------------------------------------------------------------------

void IPParser::RuleColorComponents() {
  const ASInt32 count = CountAboveMark();
  if (count == 0) return Refuse(kErrColorCount);
  if (count > kMaxColorComponents) return Refuse(kErrTooManyColors);
  Write16(current_->index);
  Write16(count);
  ASInt32 wanted = 0;
  switch (current_->index) {
    case kIPOpg:
    case kIPOpG:
      wanted = 1;
      break;
    case kIPOpk:
    case kIPOpK:
      wanted = 4;
      break;
    case kIPOprg:
    case kIPOpRG:
      wanted = 3;
      break;
    default:
      break;
  }
  if (wanted != 0 && count != wanted) return Refuse(kErrColorCount);
  const size_t base = operands_.size() - static_cast<size_t>(count);
  for (size_t i = base; i < operands_.size(); ++i) {
    IPOperand operand = operands_[i];
    IPCheckOperandTypes(&operand, kIPReal);
    WriteFloat(FloatOf(operand));
  }
  DropOperands(count);
}

void IPParser::RuleColorWithPattern() {
  const ASInt32 count = CountAboveMark();
  if (count == 0) return Refuse(kErrTooFew);
  const IPOperand top = operands_.back();
  const bool named = top.type == kIPName;
  const ASInt32 values = named ? count - 1 : count;
  // The count is written in 16 bits and the machine takes at most 32 components.
  if (values > kMaxColorComponents) return Refuse(kErrTooManyColors);
  if (named) {
    Write16(current_->index);
    Write16(top.value);
  } else {
    Write16(current_->index == kIPOpscn ? kIPOpsc : kIPOpSC);
  }
  Write16(values);
  const size_t base = operands_.size() - static_cast<size_t>(count);
  for (size_t i = base; i < base + static_cast<size_t>(values); ++i) {
    IPOperand operand = operands_[i];
    IPCheckOperandTypes(&operand, kIPReal);
    WriteFloat(FloatOf(operand));
  }
  DropOperands(count);
}

void IPParser::RuleNumberNotBelow() {
  if (!CountCheck()) return;
  Write16(current_->index);
  const float minimum = current_->index == kIPOpM ? 1.0f : 0.0f;
  const float value = PopReal();
  if (value < minimum) return Refuse(kErrBelowMinimum);
  WriteFloat(value);
}

void IPParser::RuleDash() {
  if (!CountCheck()) return;
  const float phase = PopReal();
  const IPOperand array = Pop(kIPArray);
  const auto offset = static_cast<ASUns32>(array.value);
  ASUns8* head = RecordAt(offset);
  const ASInt32 count = IPReadAt<ASUns16>(head);
  if (count > kMaxDashElements) return Refuse(kErrDashLong);
  bool allZero = true;
  for (ASInt32 i = 0; i < count; ++i) {
    ASUns8* at = head + sizeof(IPArrayRecord) + sizeof(IPOperand) * static_cast<size_t>(i);
    auto element = IPReadAt<IPOperand>(at);
    if (element.type != kIPInteger && element.type != kIPReal) return Refuse(kErrType);
    IPCheckOperandTypes(&element, kIPReal);
    IPWriteAt(at, element);
    const float value = FloatOf(element);
    if (value < 0) return Refuse(kErrDashNegative);
    if (value != 0) allZero = false;
  }
  if (count > 0 && allZero) return Refuse(kErrDashNegative);
  Write16(current_->index);
  Write16(static_cast<ASInt32>(Checked16(offset)));
  WriteFloat(phase);
}

// ---- Text -----------------------------------------------------------------------------------

void IPParser::RuleBeginText() {
  if (inText_) ReportError(kErrInText, OperatorName());
  inText_ = true;
  hasText_ = true;
  const ASUns32 offset = AllocRecord(sizeof(IPTextObjectRecord));
  const IPTextObjectRecord record{{1e30f, 1e30f, -1e30f, -1e30f}, 0};
  std::memcpy(RecordAt(offset), &record, sizeof record);
  Write16(current_->index);
  Write16(static_cast<ASInt32>(offset));
}

void IPParser::RuleEndText() {
  if (!inText_) {
    ReportError(kErrOutsideText, OperatorName());
    return;
  }
  Write16(current_->index);
  inText_ = false;
}

void IPParser::RuleShowString() {
  if (!inText_) ReportError(kErrOutsideText, OperatorName());
  const ASUns32 offset = AllocRecord(sizeof(IPShowRecord));
  const IPOperand text = Pop(kIPString);
  IPShowRecord record{{-1e30f, -1e30f, 1e30f, 1e30f}, 3.4028235e38f, {0, 0}, 0, 0, 0};
  record.text = static_cast<ASUns32>(text.value);
  record.length = IPReadAt<ASUns16>(strings_->bytes->data + text.value - 2);
  std::memcpy(RecordAt(offset), &record, sizeof record);
  Write16(current_->index);
  if (current_->index == kIPOpDoubleQuote) {
    const float charSpacing = PopReal();
    const float wordSpacing = PopReal();
    WriteFloat(wordSpacing);
    WriteFloat(charSpacing);
  }
  Write16(static_cast<ASInt32>(offset));
}

void IPParser::RuleShowArray() {
  if (!inText_) ReportError(kErrOutsideText, OperatorName());
  const IPOperand array = Pop(kIPArray);
  const ASUns32 offset = AllocRecord(sizeof(IPShowRecord));
  IPShowRecord record{{-1e30f, -1e30f, 1e30f, 1e30f}, 3.4028235e38f, {0, 0}, 0, 0, 0};
  record.text = static_cast<ASUns32>(array.value);
  std::memcpy(RecordAt(offset), &record, sizeof record);
  Write16(current_->index);
  Write16(static_cast<ASInt32>(offset));
}

// ---- Graphics state and marked content ------------------------------------------------------

void IPParser::RuleSave() {
  if (inText_) ReportError(kErrInText, current_->index == kIPOpq ? "q" : "Q");
  if (CountAboveMark() != 0) ReportError(kErrExtraOperands, OperatorName());
  Write16(current_->index);
}

ASBool IPParser::NameIsNew(ASInt32 number) const {
  if (nameMap_.empty() || names_.empty()) return false;
  const auto newest = static_cast<ASInt32>(names_.size() - 1);
  return number == newest && static_cast<size_t>(number) >= namesAtOperatorStart_ &&
         nameMap_.rbegin()->second == number;
}

void IPParser::ForgetNewestName() {
  nameMap_.erase(TesselStringAtomSerial(names_.back().get()));
  names_.pop_back();
}

ASInt32 IPParser::ReplaceTag(ASInt32 number, const char* generic) {
  if (!NameIsNew(number)) return number;
  ForgetNewestName();
  return InternName(generic);
}

void IPParser::OpenMarkedContent(const char* name) {
  if (markedDepth_ < 0xFFFF) ++markedDepth_;
  const ASInt32 left = CountAboveMark();
  if (left > 0) {
    ReportError(kErrStructure, name);
    DropOperands(left);
  }
}

void IPParser::RuleMarkedContentTag() {
  const IPCursorPair at{operators_->slot, static_cast<ASInt32>(operators_->bytes->count)};
  Write16(current_->index);
  if (!CountCheck()) return;
  const IPOperand tag = Pop(kIPName);
  const ASAtom given = ASAtomFromString(names_[static_cast<size_t>(tag.value)].c_str());
  Write16(ReplaceTag(tag.value, "GenericBMCTag"));
  OpenMarkedContent("BMC");
  KeepMarkedContent(at, given, CosNewNull());
}

void IPParser::RuleMarkedContentWithProperties() {
  const IPOperand properties = Pop(kIPAnyType);
  if (properties.type != kIPName && properties.type != kIPObject) return Refuse(kErrType);
  IPOperand tag = Pop(kIPAnyType);
  bool keep = false;
  bool exempt = false;
  if (tag.type == kIPName) {
    const char* text = names_[static_cast<size_t>(tag.value)].c_str();
    exempt = std::strcmp(text, "OC") == 0 || std::strcmp(text, "Span") == 0;
    keep = exempt;
  } else if (tag.type == kIPString) {
    keep = true;
  } else {
    return Refuse(kErrType);
  }
  // What the compiled operator may lose, taken before the names it used are forgotten.
  ASAtom givenTag = ASAtomNull;
  CosObj givenProperties = CosNewNull();
  if (!exempt) {
    givenTag = tag.type == kIPName
                   ? ASAtomFromString(names_[static_cast<size_t>(tag.value)].c_str())
                   : StringTagAtom(strings_->bytes->data + tag.value);
    givenProperties = OperandToCos(properties, 0);
  }
  const IPCursorPair at{operators_->slot, static_cast<ASInt32>(operators_->bytes->count)};
  ASInt32 propertiesIndex = properties.value;
  if (properties.type == kIPName) {
    if (keep) {
      const char* text = names_[static_cast<size_t>(properties.value)].c_str();
      propertiesIndex = AddObject(CosNewNameFromString(doc_, 0, text));
    } else if ((tag.type != kIPName || tag.value != properties.value) &&
               NameIsNew(properties.value)) {
      ForgetNewestName();
    }
  }
  if (tag.type == kIPName && !exempt) tag.value = ReplaceTag(tag.value, "GenericBDCTag");
  const ASInt32 tagIndex = FindOrAddObject(OperandToCos(tag, 0));
  Write16(current_->index);
  Write16(tagIndex);
  if (keep) Write16(propertiesIndex);
  if (current_->index == kIPOpBDC) {
    OpenMarkedContent("BDC/DP");
  }
  if (!exempt) KeepMarkedContent(at, givenTag, givenProperties);
}

void IPParser::RuleEndMarkedContent() {
  if (markedDepth_ == 0) {
    ReportError(kErrStructure, "EMC", true);
    return;
  }
  --markedDepth_;
  Write16(current_->index);
}

// ---- Operand-making operators ---------------------------------------------------------------

void IPParser::RuleCompatibilityBegin() {
  compatibility_.push_back(static_cast<ASInt32>(operands_.size()));
}

void IPParser::RuleCompatibilityEnd() {
  if (compatibility_.empty()) return Refuse(kErrStructure);
  if (compatibility_.size() <= compatLowAtMark_) {
    compatPopped_.push_back(compatibility_.back());
    compatLowAtMark_ = compatibility_.size() - 1;
  }
  compatibility_.pop_back();
}

void IPParser::RuleKeywordOperand() { operands_.push_back({current_->index, kIPKeyword, 0}); }

void IPParser::RuleMark() { operands_.push_back({current_->index, kIPMark, 0}); }

void IPParser::RuleInlineImageBegin() {
  if (inText_) ReportError(kErrInText, "BI");
  operands_.push_back({kIPOpBI, kIPMark, 0});
}

void IPParser::RuleEndArray() {
  const ASInt32 mark = FindMark();
  if (mark < 0) {
    ReportError(kErrStructure, "");
    return;
  }
  if (operands_[static_cast<size_t>(mark)].value != kIPOpArrayOpen) return Refuse(kErrType);
  const ASInt32 count = CountAboveMark();
  if (count > kMaxArrayElements) return Refuse(kErrLimit);
  const ASUns32 offset =
      AllocRecord(static_cast<ASUns32>(sizeof(IPArrayRecord) + sizeof(IPOperand) * count));
  ASUns8* head = RecordAt(offset);
  IPWriteAt(head, IPArrayRecord{static_cast<ASUns16>(count), 0});
  if (count > 0)
    std::memcpy(head + sizeof(IPArrayRecord), &operands_[static_cast<size_t>(mark) + 1],
                sizeof(IPOperand) * static_cast<size_t>(count));
  operands_.resize(static_cast<size_t>(mark));
  operands_.push_back({static_cast<ASInt32>(offset), kIPArray, 0});
}

CosObj IPParser::OperandToCos(const IPOperand& operand, ASInt32 depth) {
  switch (operand.type) {
    case kIPInteger:
      return CosNewInteger(doc_, 0, operand.value);
    case kIPReal:
      return CosNewFloat(doc_, 0, FloatOf(operand));
    case kIPName:
      return CosNewNameFromString(doc_, 0, names_[static_cast<size_t>(operand.value)].c_str());
    case kIPString: {
      const char* bytes = reinterpret_cast<const char*>(strings_->bytes->data + operand.value);
      return CosNewString(doc_, 0, bytes,
                          IPReadAt<ASUns16>(strings_->bytes->data + operand.value - 2));
    }
    case kIPObject:
      return GetObject(operand.value);
    case kIPArray: {
      const ASUns8* head = RecordAt(static_cast<ASUns32>(operand.value));
      const ASInt32 count = IPReadAt<ASUns16>(head);
      CosObj array = CosNewArray(doc_, 0, count);
      for (ASInt32 i = 0; i < count; ++i) {
        const auto element = IPReadAt<IPOperand>(head + sizeof(IPArrayRecord) +
                                                 sizeof(IPOperand) * static_cast<size_t>(i));
        CosArrayPut(array, i, OperandToCos(element, depth + 1));
      }
      return array;
    }
    case kIPKeyword:
      if (operand.value == kIPOpfalse) return CosNewBoolean(doc_, 0, 0);
      if (operand.value == kIPOptrue) return CosNewBoolean(doc_, 0, 1);
      return CosNewNull();
    default:
      return CosNewNull();
  }
}

ASInt32 IPParser::BuildDictionary(ASInt32 opener) {
  const ASInt32 mark = FindMark();
  if (mark < 0 || operands_[static_cast<size_t>(mark)].value != opener) {
    Refuse(kErrType);
    return -1;
  }
  const ASInt32 count = CountAboveMark();
  if (count > kMaxDictOperands) {
    Refuse(kErrLimit);
    return -1;
  }
  if (count % 2) {
    Refuse(kErrOddDict);
    return -1;
  }
  const CosRef dict(CosNewDict(doc_, 0));
  for (size_t i = static_cast<size_t>(mark) + 1; i < operands_.size(); i += 2) {
    const IPOperand& key = operands_[i];
    if (key.type != kIPName) {
      Refuse(kErrDictKey);
      return -1;
    }
    const ASAtom atom = ASAtomFromString(names_[static_cast<size_t>(key.value)].c_str());
    CosDictPut(dict.Get(), atom, OperandToCos(operands_[i + 1], 0));
  }
  const ASInt32 index = AddObject(dict.Get());
  operands_.resize(static_cast<size_t>(mark));
  return index;
}

void IPParser::RuleEndDictionary() {
  const ASInt32 index = BuildDictionary(kIPOpDictOpen);
  if (index < 0) return;
  operands_.push_back({index, kIPObject, 0});
}

void IPParser::RuleInlineImage() {
  const ASInt32 dictIndex = BuildDictionary(kIPOpBI);
  if (dictIndex < 0) return;
  const CosObj dict = GetObject(dictIndex);
  ASPool* pool = inlineImages_->Pool();
  InlineImage* image =
      IPImages().inlineImageMake(stream_, dict, pool, baseObject_, inlineImages_->MaskSpace());
  ASInt32 index;
  try {
    Write16(current_->index);
    index = inlineImages_->Add(image, dictIndex);
  } catch (...) {
    inlineImages_->Destroy(image);
    throw;
  }
  Write32(index);
}

void IPParser::RuleDiscardString() { Pop(kIPString); }
