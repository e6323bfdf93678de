// Documents opened from bytes written to a temporary file, a small writer of PDF text with a
// correct cross-reference table, and a recorder of external warnings.
#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

#include "cos/cos_document.h"
#include "cos/cos_streams.h"
#include "cos/cos_xref_private.h"
#include "cos/tests/cos_test_env.h"
#include "support/core/as_warnings.h"
#include "support/files/as_file_classes.h"

// A temporary file holding the bytes; removed when the last handle goes.
inline ASFileClasses::File CosTestFile(const std::string& bytes) {
  ASFileClasses::TempPathName path(nullptr, ASFileClasses::PathName());
  ASFileClasses::File file(path, kASFileModeRead | kASFileModeWrite | kASFileModeCreate, true,
                           true);
  ASFile handle = ASFileClassesGetHandle(file);
  if (!bytes.empty()) ASFileWrite(handle, bytes.data(), static_cast<ASInt32>(bytes.size()));
  ASFileSetPos(handle, 0);
  return file;
}

// PDF text with objects at known offsets and a classic table at the end.
class PdfWriter {
 public:
  explicit PdfWriter(std::string header = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n")
      : text(std::move(header)) {}
  void Object(int number, const std::string& body, int generation = 0) {
    offsets[number] = {text.size(), generation};
    text +=
        std::to_string(number) + " " + std::to_string(generation) + " obj\n" + body + "\nendobj\n";
  }
  // A stream whose Length is the data's length plus `lengthError`.
  void Stream(int number, const std::string& dict, const std::string& data, int lengthError = 0) {
    Object(number, "<< " + dict + " /Length " +
                       std::to_string(static_cast<int>(data.size()) + lengthError) +
                       " >>\nstream\n" + data + "\nendstream");
  }
  // Appends the table, trailer and tail; returns the position of "xref".
  size_t Finish(const std::string& trailerExtra = "/Root 1 0 R", size_t startxref = 0,
                bool withTrailer = true) {
    const size_t at = text.size();
    const int size = offsets.empty() ? 1 : offsets.rbegin()->first + 1;
    text += "xref\n0 " + std::to_string(size) + "\n0000000000 65535 f\r\n";
    for (int n = 1; n < size; ++n) {
      char line[24];
      auto found = offsets.find(n);
      if (found == offsets.end())
        std::snprintf(line, sizeof line, "%010d %05d f\r\n", 0, 1);
      else
        std::snprintf(line, sizeof line, "%010zu %05d n\r\n", found->second.first,
                      found->second.second);
      text += line;
    }
    if (withTrailer)
      text += "trailer\n<< /Size " + std::to_string(size) + " " + trailerExtra + " >>\n";
    text += "startxref\n" + std::to_string(startxref ? startxref : at) + "\n%%EOF\n";
    return at;
  }

  std::string text;
  std::map<int, std::pair<size_t, int>> offsets;
};

// A small document: catalog, pages, one page with a content stream, an info dictionary.
inline PdfWriter PdfBasic(std::string header = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n") {
  PdfWriter w(std::move(header));
  w.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  w.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  w.Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
  w.Stream(4, "", "BT /F1 12 Tf (Hello) Tj ET");
  w.Object(5, "<< /Title (Basic) /Producer (test) >>");
  w.Object(6, "[1 2.5 /Name (str) true null]");
  return w;
}

// A document of one empty page whose objects 10, 11, ... are the bodies; a body
// "stream:<dict>|<data>" makes a stream.
inline std::string PdfOnePageWith(const std::vector<std::string>& bodies) {
  PdfWriter w;
  w.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  w.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  w.Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
  for (size_t i = 0; i < bodies.size(); ++i) {
    const std::string& body = bodies[i];
    const int number = static_cast<int>(10 + i);
    if (body.rfind("stream:", 0) == 0) {
      const size_t bar = body.find('|');
      w.Stream(number, body.substr(7, bar - 7), body.substr(bar + 1));
    } else {
      w.Object(number, body);
    }
  }
  w.Finish();
  return w.text;
}

class CosOpenTest : public CosValuesTest {
 protected:
  void TearDown() override {
    for (CosDoc doc : docs_) CosDropErrors([&] { CosDocClose(doc); });
    docs_.clear();
    files_.clear();
    if (registered_) ASExternalWarningHandlerUnregister(Record, this);
    CosValuesTest::TearDown();
  }
  // Opens the bytes; the error code, 0 when the document opened (closed at tear-down).
  ASErrorCode Open(const std::string& bytes, CosDoc* out, bool rebuild = true,
                   const char* marker = nullptr) {
    ASFileClasses::File file = CosTestFile(bytes);
    files_.push_back(file);
    CosDoc doc = CosDocNew(0);
    const ASErrorCode code = RaisedBy([&] {
      CosDocAttachFile(doc, ASFileClassesGetHandle(file));
      CosDocLoad(doc, marker, rebuild ? 1 : 0, 0);
    });
    if (code != 0) {
      CosDocClose(doc);
      *out = nullptr;
      return code;
    }
    docs_.push_back(doc);
    *out = doc;
    return 0;
  }
  // Records external warnings as (kind, code).
  void RecordWarnings() {
    ASExternalWarningHandlerRegister(Record, 0xFFFFFFFF, this);
    registered_ = true;
  }
  static void Record(ASUns32 kind, ASUns32 code, void*, ASUns32, ASUns32, void*, void* self) {
    static_cast<CosOpenTest*>(self)->warnings.push_back({kind, code});
  }
  // The decoded (mode 2) or other-mode data of a stream.
  static std::string StreamBytes(CosObj stream, ASUns16 mode = kCosOpenDecoded) {
    std::string out;
    ASIOStm in = CosStreamOpenIOStm(stream, mode);
    char buffer[4096];
    for (;;) {
      in->Read(buffer, sizeof buffer);
      if (in->lastCount <= 0) break;
      out.append(buffer, static_cast<size_t>(in->lastCount));
    }
    return out;
  }
  static std::string StringOf(CosObj obj) {
    ASInt32 length = 0;
    const char* bytes = CosStringValue(obj, &length);
    return std::string(bytes, static_cast<size_t>(length));
  }
  static CosObj Get(CosObj dict, const char* key) {
    return CosDictGet(dict, ASAtomFromString(key));
  }

  std::vector<std::pair<ASUns32, ASUns32>> warnings;

 private:
  std::vector<CosDoc> docs_;
  std::vector<ASFileClasses::File> files_;
  bool registered_ = false;
};
