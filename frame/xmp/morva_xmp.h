// Binding of the XMP toolkit: the lazily fetched static interface tables, the wrappers that hold
// toolkit objects and iterators, the array utilities, and the conversions between the library's
// date records and texts and the toolkit's.  Failures throw Tessel_NT_MT::CTesselError (toolkit
// error objects, invalid wrappers) or std::logic_error (a table that cannot be bound).
#pragma once

#include <cstdint>
#include <string>

#include "frame/binder/tessel_error.h"
#include "frame/binder/tessel_holders.h"
#include "platform/morvaxmp/morvaxmp.h"
#include "support/core/as_dates.h"
#include "support/text/as_text.h"

// The static tables, fetched again after the binder unregistered anything; each throws
// std::logic_error "<name> Client initialization failure" when it does not resolve whole.
TesselProcs MorvaMetaStaticProcs();
TesselProcs MorvaIteratorStaticProcs();
TesselProcs MorvaUtilsStaticProcs();

// One counted hold on a toolkit XMP object and its method table; empty after a failed creation.
class CMorvaMeta {
 public:
  CMorvaMeta() = default;
  // A new object holding the parsed packet; length 0 without text gives an empty object.
  CMorvaMeta(const char* text, uint32_t length);
  virtual ~CMorvaMeta() = default;
  MorvaObj Get() const { return ref_.Get(); }
  bool Empty() const { return ref_.Empty(); }

 protected:
  // The method table; throws "CMorvaMeta object is invalid" when empty.
  TesselProcs Methods() const;
  CTesselContainerRef ref_;
};

class CMorvaIterator {
 public:
  CMorvaIterator() = default;
  CMorvaIterator(const CMorvaMeta& object, const char* nameSpace, const char* property,
                 uint32_t options);
  virtual ~CMorvaIterator() = default;
  bool Empty() const { return ref_.Empty(); }

 protected:
  TesselProcs Methods() const;
  CTesselContainerRef ref_;
};

template <class Str>
class TMorvaMeta;
template <class Str>
class TMorvaIterator;

template <>
class TMorvaMeta<std::string> : public CMorvaMeta {
 public:
  using CMorvaMeta::CMorvaMeta;
  explicit TMorvaMeta(const std::string& packet)
      : CMorvaMeta(packet.data(), static_cast<uint32_t>(packet.size())) {}

  bool GetProperty(const char* nameSpace, const char* path, std::string* value,
                   uint32_t* options) const;
  bool GetProperty_Date(const char* nameSpace, const char* path, MorvaDateTime* date,
                        uint32_t* options) const;
  void SetProperty(const char* nameSpace, const char* path, const char* value, uint32_t options);
  void SetProperty_Date(const char* nameSpace, const char* path, const MorvaDateTime& date,
                        uint32_t options);
  void DeleteProperty(const char* nameSpace, const char* path);
  bool DoesPropertyExist(const char* nameSpace, const char* path) const;
  void AppendArrayItem(const char* nameSpace, const char* array, uint32_t arrayOptions,
                       const char* value, uint32_t itemOptions);
  int32_t CountArrayItems(const char* nameSpace, const char* array) const;
  // Items count from 1.
  bool GetArrayItem(const char* nameSpace, const char* array, int32_t index, std::string* value,
                    uint32_t* options) const;
  void SerializeToBuffer(std::string* out, uint32_t options, const char* newline,
                         const char* indent, int32_t baseIndent, uint32_t padding) const;
  // The prefix the toolkit registered (with its colon).
  static void RegisterNamespace(const char* nameSpace, const char* prefix, std::string* registered);
};

template <>
class TMorvaIterator<std::string> : public CMorvaIterator {
 public:
  using CMorvaIterator::CMorvaIterator;
  // A missing value text leaves *value unchanged.
  bool Next(std::string* nameSpace, std::string* path, std::string* value, uint32_t* options);
};

namespace TMorvaUtils {
void CatenateArrayItems(const TMorvaMeta<std::string>& object, const char* nameSpace,
                        const char* array, const char* separator, const char* quotes,
                        uint32_t options, std::string* out);
// A null object throws std::logic_error "XMP error".
void SeparateArrayItems(TMorvaMeta<std::string>* object, const char* nameSpace, const char* array,
                        uint32_t options, const char* text);
// Utilities position 32.
void InitializeDerivedDocument(const TMorvaMeta<std::string>& object, const char* value,
                               const TMorvaMeta<std::string>* other);
}  // namespace TMorvaUtils

MorvaDateTime XMPDateFromASDate(const ASTimeRec& date);
ASTimeRec ASDateFromXMPDate(const MorvaDateTime& date);

// Text conversions; allocation failures raise 0x40000002.
std::string XMPUTF8FromText(ASText text);
// A new text object (the caller destroys it) read from NUL-terminated UTF-8.
ASText XMPTextFromUTF8(const std::string& utf8);
// PDF text (PDFDocEncoding when it fits, else UTF-16 with byte-order mark).
std::string XMPPDFTextFromUTF8(const std::string& utf8);
