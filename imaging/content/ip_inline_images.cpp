// The parser's list of inline images.
#include "imaging/content/ip_inline_images.h"

#include <new>
#include <utility>

#include "frame/binder/tessel_holders.h"
#include "imaging/ip_image_procs.h"
#include "support/core/as_errors.h"

// Keeps a parser's inline images in cells that are linked from newest to oldest and also listed by
// index in byIndex_. Add and RemoveLast change both together, while Drop empties a cell but keeps
// its place. The images lie in blocks of pool_, so they are destroyed here before the pool is.
IIList::~IIList() {
  // Dropped images leave empty cells behind them.
  while (count_ > 0) Destroy(RemoveLast());
  ASArrayDestroy(byIndex_);
  ASPoolDestroy(pool_);
  delete maskSpace_;
}

ASPool* IIList::Pool() {
  if (!pool_) pool_ = ASPoolNew(kInlineImageBlockSize, kInlineImagesPerPoolChunk, 0, 0, 0);
  return pool_;
}

CTesselContainerRef* IIList::MaskSpace() {
  if (!maskSpace_) maskSpace_ = new (std::nothrow) CTesselContainerRef;
  if (!maskSpace_) ASRaise(kASErrNoMemory);
  return maskSpace_;
}

void IIList::Destroy(InlineImage* image) {
  if (!image) return;
  // The image is torn down before its block goes back to the pool.
  IPImages().inlineImageDestroy(image);
  ASPoolFree(pool_, image);
}

ASInt32 IIList::Add(InlineImage* image, ASInt32 dictObject) {
  if (!byIndex_) byIndex_ = ASArrayNewEx(sizeof(Cell*), 10, 10);
  auto* cell = static_cast<Cell*>(ASMallocOrRaise(sizeof(Cell)));
  try {
    // Appended before the cell is linked, so a raise here leaves the chain and the count as they
    // were.
    ASArrayAppend(byIndex_, &cell);
  } catch (...) {
    ASFree(cell);
    throw;
  }
  cell->image = image;
  cell->dictObject = dictObject;
  cell->next = newest_;
  newest_ = cell;
  return count_++;
}

InlineImage* IIList::RemoveLast() {
  if (!newest_) return nullptr;
  Cell* cell = newest_;
  newest_ = cell->next;
  // The newest cell is also the last array element, since Add appends to both.
  ASArrayRemoveAt(byIndex_, byIndex_->count - 1);
  --count_;
  InlineImage* image = cell->image;
  ASFree(cell);
  return image;
}

InlineImage* IIList::Get(ASInt32 index) {
  if (index < 0 || index >= count_) return nullptr;
  return (*static_cast<Cell**>(ASArrayAt(byIndex_, static_cast<ASUns32>(index))))->image;
}

ASInt32 IIList::Drop(ASInt32 index) {
  if (index < 0 || index >= count_) return -1;
  Cell* cell = *static_cast<Cell**>(ASArrayAt(byIndex_, static_cast<ASUns32>(index)));
  // The cell is emptied first, so a second Drop of the same index destroys nothing and answers -1.
  Destroy(std::exchange(cell->image, nullptr));
  return std::exchange(cell->dictObject, -1);
}
