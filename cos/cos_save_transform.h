// The pipeline a stream object's data and dictionary pass through on their way to the output:
// during a save it can drop an outer ASCII85 layer, compress plain streams and replace LZW by
// Flate; it always applies the encryption of the file being written. The stream itself is never
// changed: a stage that changes something hands on new data in a memory file and a copied
// dictionary whose Length matches it.
#pragma once

#include <memory>

#include "cos/cos_private.h"
#include "support/files/as_file_classes.h"
#include "support/streams/as_stm_class.h"

// Save flags that select the optional stages.
enum : ASUns32 {
  kCosSaveStripASCII85 = 0x200,
  kCosSaveCompressPlain = 0x400,
  kCosSaveLZWToFlate = 0x800,
};

// One stage's view of the stream being written. `stream` is borrowed from the writer.
struct COAndStreamRec {
  COAndStreamRec(const CosObjectRec* view, ASIOStm stm, CosObj dict,
                 ASFileClasses::File temp = ASFileClasses::File())
      : stream(view), data(std::move(stm)), dictionary(dict), file(std::move(temp)) {}
  ~COAndStreamRec() { data = ASIOStm(); }  // the reader goes before the file under it

  const CosObjectRec* stream;
  ASIOStm data;       // read from its beginning
  CosObj dictionary;  // the stream's own, or a direct copy made by a stage
  ASFileClasses::File file;  // holds the current data; empty while it is the stored data
};
using COAndStream = std::shared_ptr<COAndStreamRec>;

// What the writer calls for every stream: opens the stored bytes (decrypted, no external data)
// and runs the pipeline. `currentOutput` is set when a save is writing to the document's
// current output: only then do the save flags count, and it picks the key that encrypts.
COAndStream CosStreamPrepareForWrite(const CosObjectRec& view, ASUns16 currentOutput);
// The pipeline and its stages are StreamBody's (cos_streams_private.h).

// Target gets source's Filter and DecodeParms without their first layer (or loses both when
// only one layer is there). Raises 0x20010018 when DecodeParms does not match Filter.
void CosDictDropFirstFilter(CosDoc doc, CosObj source, CosObj target);

// A new read-write file of the in-memory file system, removed when its last holder goes.
ASFileClasses::File CosNewRamTempFile();
