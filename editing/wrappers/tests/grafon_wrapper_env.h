// The graphics-manager stand-in and the object layer on one thread with a document, for the
// conversions to and from the graphics manager; helpers that read streams back and save the
// document.
#pragma once

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "cos/cos_savers.h"
#include "cos/cos_streams.h"
#include "cos/tests/cos_mem_out.h"
#include "editing/wrappers/cos_values.h"
#include "editing/wrappers/pdf_stream.h"
#include "editing/wrappers/tests/wrapper_env.h"
#include "frame/grafon/tests/grafon_env.h"

// Runs the graphics manager and the Cos object layer together, so that conversions between them
// can be tested against a real document. SetUp starts the graphics manager, then the Cos thread,
// then wraps its document, and TearDown undoes this in reverse. Tests put streams and a page into
// the document, then compare stream bytes or the text of a full save.
class WrapperGrafonFixture : public GrafonTest {
 protected:
  void SetUp() override {
    GrafonTest::SetUp();
    cos_.Start();
    cosDoc = cos_.cosDoc;
    doc.emplace(cosDoc);
  }
  void TearDown() override {
    // The wrapper refers to the document, so it goes before the thread that owns the document
    // stops.
    doc.reset();
    cos_.Stop();
    // Takes and releases an error a test may have left pending, before the graphics manager is
    // torn down.
    TesselErrorRelease(TesselTakePendingError());
    GrafonTest::TearDown();
  }
  static ASAtom Atom(const char* text) { return ASAtomFromString(text); }
  PDFStream Stream(const std::string& bytes) const {
    return PDFStream(*doc, reinterpret_cast<const ASUns8*>(bytes.data()),
                     static_cast<ASInt32>(bytes.size()), 0, nullptr, 0);
  }
  // A stream's bytes as stored (kCosOpenRaw) or decoded.
  static std::string StreamBytes(CosObj stream, ASUns16 mode) {
    const PDFStm held(CosStreamOpenStm(stream, mode));
    // A length of -1 asks for everything up to the end.
    const PDFBuffer bytes = held.ReadBuffer(-1);
    // A stream without bytes can give a null pointer, from which std::string must not be built.
    return bytes.Data() ? std::string(reinterpret_cast<const char*>(bytes.Data()),
                                      static_cast<size_t>(bytes.Length()))
                        : std::string();
  }
  static std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  // The document's one page, width by height, with the resources and the content; its dictionary.
  CosObj OnePage(CosObj resources, const std::string& content, float width, float height) {
    // Page and Pages refer to each other through Kids and Parent, so both dictionaries are made
    // before either link is put.
    const CosObj page = CosNewDict(cosDoc, 1);
    const CosObj pages = CosNewDict(cosDoc, 1);
    const CosObj kids = CosNewArray(cosDoc, 0, 1);
    CosArrayPut(kids, 0, page);
    CosDictPut(pages, Atom("Type"), CosNewName(cosDoc, 0, Atom("Pages")));
    CosDictPut(pages, Atom("Kids"), kids);
    CosDictPut(pages, Atom("Count"), CosNewInteger(cosDoc, 0, 1));
    const float box[] = {0, 0, width, height};
    CosDictPut(page, Atom("Type"), CosNewName(cosDoc, 0, Atom("Page")));
    CosDictPut(page, Atom("Parent"), pages);
    CosDictPutFloatArray(cosDoc, page, Atom("MediaBox"), box, 4);
    CosDictPut(page, Atom("Resources"), resources);
    CosDictPut(page, Atom("Contents"), Stream(content).GetCosObj());
    const CosObj root = CosNewDict(cosDoc, 1);
    CosDictPut(root, Atom("Type"), CosNewName(cosDoc, 0, Atom("Catalog")));
    CosDictPut(root, Atom("Pages"), pages);
    // Only through the root does the page tree become part of what the document reaches.
    CosDocSetRoot(cosDoc, root);
    return page;
  }
  std::string FullSave() {
    auto* rec = new MemOStm;
    ASIOStm out(rec);
    FullSaverRec saver(cosDoc, out, nullptr, nullptr, nullptr, 1);
    saver.Run();
    // Drained before the text is read, and the text is copied while out is still in scope.
    rec->Drain();
    return rec->text;
  }

  CosDoc cosDoc = nullptr;
  // Optional because it can be built only after SetUp has obtained cosDoc.
  std::optional<PDFDoc> doc;

 private:
  WrapperCosThread cos_;
};
