// The inline images a content machine has read, found by their graphics-manager image.
#include "images/model/ip_inline_image_table.h"

#include "images/model/inline_image.h"
#include "imaging/content/ip_parser.h"
#include "imaging/ip_machine.h"

IPInlineImageRecord IPMachineFindInlineImage(IPMachine* machine, TesselContainer image) {
  IPInlineImageRecord record;
  if (!machine || !image) return record;
  for (IPExecContext* cx = machine->current; cx; cx = cx->previous) {
    if (!cx->parser) continue;
    // The parser's table has no holes: the first index out of range ends it.
    for (ASInt32 i = 0;; ++i) {
      InlineImage* candidate = cx->parser->GetInlineImage(i);
      if (!candidate) break;
      if (candidate->grafonImage.Get() == image) {
        record.image = candidate;
        record.number = i;
        return record;
      }
    }
  }
  return record;
}
