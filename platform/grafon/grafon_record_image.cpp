// Image fills of the test ports: the image behind an image paint server pulled whole, as a
// rasteriser would, into rows of the image's width.
#include "platform/grafon/grafon_record_image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/grafon/grafon.h"
#include "platform/grafon/grafon_private.h"

namespace {

std::mutex gObserverLock;
GrafonImageFillObserver gObserver = nullptr;
void* gObserverData = nullptr;

// The rows a fill keeps are bounded by what a test can hold; they grow with what is delivered, so
// a forged size costs only the rows that come.
constexpr uint64_t kMaxFillBytes = uint64_t{1} << 31;
constexpr uint64_t kMaxReservedBytes = uint64_t{256} << 20;
// A client iterator that never ends is cut off after this many tiles.
constexpr int32_t kMaxTiles = 1 << 20;

// What an image object says of its samples, wherever it keeps it.
struct ImageFacts {
  int32_t bounds[4] = {};
  int32_t bitsPerPixel = 0;
  int32_t byteWidth = 0;
  const float* decode = nullptr;
  const float* matte = nullptr;
  bool overBuffer = false;
  bool overProducer = false;
};

bool FactsOf(const grafon::Object* o, ImageFacts* f) {
  if (!o || o->kind != grafon::Kind::Image) return false;
  f->overBuffer = grafon::OverBuffer(o);
  f->overProducer = MadeBy(o, "NewImageProducer");
  if (f->overBuffer) {
    for (int i = 0; i < 4; ++i) f->bounds[i] = static_cast<int32_t>(o->info.values[i]);
    f->bitsPerPixel = static_cast<int32_t>(o->info.values[4]);
    f->byteWidth = static_cast<int32_t>(o->info.values[5]);
    f->decode = reinterpret_cast<const float*>(o->info.values[7]);
    f->matte = reinterpret_cast<const float*>(o->info.values[9]);
    return true;
  }
  if (f->overProducer && o->D().size.size() == 4) {
    std::copy(o->D().size.begin(), o->D().size.end(), f->bounds);
    f->bitsPerPixel = static_cast<int32_t>(o->info.values[1]);
    f->byteWidth = static_cast<int32_t>(o->info.values[2]);
    f->decode = reinterpret_cast<const float*>(o->info.values[4]);
    f->matte = reinterpret_cast<const float*>(o->info.values[5]);
    return true;
  }
  return false;
}

// The fill's rows, made when the first piece tells the depth.
class Canvas {
 public:
  Canvas(GrafonImageFill* fill, int32_t x0, int32_t y0, bool lend = false)
      : fill_(fill), x0_(x0), y0_(y0), lend_(lend) {}

  // Copies the rows of an image over a buffer into place by its bounds (or lends them, when
  // allowed and they are all of the fill's rows as it keeps them).
  void Place(TesselContainer container) {
    const grafon::Object* piece = grafon::ObjectOf(container);
    ImageFacts f;
    if (!FactsOf(piece, &f) || !f.overBuffer || !piece->buffer || f.bitsPerPixel <= 0) return;
    if (!Ready(f.bitsPerPixel)) return;
    auto getBuffer = reinterpret_cast<TesselSharedBuffGetBufferProc>(grafon::BinderGetProc()(
        "TesselSharedBuffInterface", "GetBuffer", "TesselSharedBuffGetBufferProc"));
    auto getSize = reinterpret_cast<TesselSharedBuffGetSizeProc>(grafon::BinderGetProc()(
        "TesselSharedBuffInterface", "GetSize", "TesselSharedBuffGetSizeProc"));
    if (!getBuffer || !getSize) return;
    const auto* src = static_cast<const uint8_t*>(getBuffer(piece->buffer));
    const uint64_t size = getSize(piece->buffer);
    if (!src) return;
    const int64_t bitOffset = (int64_t{f.bounds[0]} - x0_) * f.bitsPerPixel;
    if (bitOffset < 0 || bitOffset % 8 != 0) return;  // pieces start on a byte
    const uint64_t at = static_cast<uint64_t>(bitOffset / 8);
    if (at >= row_) return;
    const uint64_t pieceRow =
        (static_cast<uint64_t>(std::max(0, f.bounds[2] - f.bounds[0])) * f.bitsPerPixel + 7) / 8;
    const uint64_t count = std::min<uint64_t>(pieceRow, row_ - at);
    const int64_t first = std::max<int64_t>(f.bounds[1], y0_);
    const int64_t last = std::min<int64_t>(f.bounds[3], int64_t{y0_} + fill_->height);
    const uint64_t skipped = static_cast<uint64_t>(first - f.bounds[1]) * f.byteWidth;
    // Only a first piece of whole rows from the top is lent: what follows it is copied (see
    // PullVirtual).
    if (lend_ && !placed_ && at == 0 && count == row_ && f.byteWidth >= 0 &&
        static_cast<uint64_t>(f.byteWidth) == row_ && first == y0_ && last > first &&
        skipped + static_cast<uint64_t>(last - first) * row_ <= size) {
      grafon::Retain(container);
      fill_->lent.push_back(GrafonImageFill::LentRows{
          static_cast<int32_t>(first - y0_), static_cast<int32_t>(last - first), src + skipped,
          std::shared_ptr<const void>(
              container, [](const void* c) { grafon::Release(const_cast<void*>(c)); })});
      fill_->rowsDelivered += static_cast<int32_t>(last - first);
      placed_ = true;
      return;
    }
    if (!fill_->lent.empty()) Unlend();
    if (!placed_) {
      // Room for every row at once: grown row by row, a picture was copied a dozen times over
      // into ever larger fresh memory. Reserved memory is not touched until rows come, so a
      // forged size costs address space only, and past a bound the rows grow as they come.
      const uint64_t whole = row_ * static_cast<uint64_t>(fill_->height);
      if (whole <= kMaxReservedBytes) fill_->bytes.reserve(static_cast<size_t>(whole));
    }
    placed_ = true;
    for (int64_t y = first; y < last; ++y) {
      const int64_t outRow = y - y0_;
      const uint64_t from = static_cast<uint64_t>(y - f.bounds[1]) * f.byteWidth;
      if (f.byteWidth < 0 || from + count > size) break;
      const uint64_t end = (static_cast<uint64_t>(outRow) + 1) * row_;
      if (end > fill_->bytes.size()) {
        fill_->bytes.resize(static_cast<size_t>(end), '\0');
        delivered_.resize(static_cast<size_t>(outRow) + 1, 0);
      }
      std::memcpy(&fill_->bytes[static_cast<size_t>(outRow * row_ + at)], src + from, count);
      if (!delivered_[static_cast<size_t>(outRow)]) {
        delivered_[static_cast<size_t>(outRow)] = 1;
        ++fill_->rowsDelivered;
      }
    }
  }

 private:
  bool Ready(int32_t bitsPerPixel) {
    if (fill_->bitsPerPixel == 0) {
      row_ = (static_cast<uint64_t>(fill_->width) * bitsPerPixel + 7) / 8;
      if (fill_->width <= 0 || fill_->height <= 0 ||
          row_ * static_cast<uint64_t>(fill_->height) > kMaxFillBytes)
        return false;
      fill_->bitsPerPixel = bitsPerPixel;
    }
    return fill_->bitsPerPixel == bitsPerPixel;
  }

  // The lent rows become the fill's own, before a piece goes over them or their buffer may be
  // reused.
  void Unlend() {
    if (fill_->lent.empty()) return;
    const GrafonImageFill::LentRows& last = fill_->lent.back();
    const size_t rows = static_cast<size_t>(last.first + last.count);
    fill_->bytes.reserve(static_cast<size_t>(row_ * static_cast<uint64_t>(fill_->height)));
    fill_->bytes.clear();
    for (const GrafonImageFill::LentRows& piece : fill_->lent)
      fill_->bytes.append(reinterpret_cast<const char*>(piece.rows),
                          static_cast<size_t>(row_) * static_cast<size_t>(piece.count));
    delivered_.assign(rows, 1);
    fill_->lent.clear();
  }

 public:
  // Lent rows that stop short of the image's end are copied: before the next piece is asked for,
  // since a producer may read it into the buffer they lie in, and after the last, so that the
  // rows nothing delivered are zeros as in a copied fill.
  void Finish() {
    if (fill_->lent.empty()) return;
    const GrafonImageFill::LentRows& last = fill_->lent.back();
    if (last.first + last.count < fill_->height) Unlend();
  }

 private:
  GrafonImageFill* fill_;
  int32_t x0_, y0_;
  bool lend_ = false, placed_ = false;
  uint64_t row_ = 0;
  std::vector<uint8_t> delivered_;
};

// Asks the virtual image's producer for every row, unscaled, then takes each tile it gives.
void PullVirtual(TesselContainer image, const grafon::Object* producer, const ImageFacts& facts,
                 Canvas& canvas, bool readOnce = false) {
  auto newIterator = reinterpret_cast<GrafonProducerNewIteratorProc>(producer->callbacks[0]);
  if (!newIterator) return;
  const int32_t region[4] = {facts.bounds[0], facts.bounds[1], facts.bounds[2], facts.bounds[3]};
  TesselContainer outImage = nullptr, outIterator = nullptr;
  intptr_t word = 0;
  TesselErr error =
      newIterator(producer->client, image, readOnce ? kGrafonProduceReadOnce : 0,
                  reinterpret_cast<intptr_t>(region), 0, 0, 0, &outImage, &outIterator, &word);
  grafon::ReleaseError(error);
  // What a client hands back carries no reference of ours.
  grafon::Retain(outImage);
  grafon::Retain(outIterator);
  canvas.Place(outImage);
  const grafon::Object* iterator = grafon::ObjectOf(outIterator);
  auto next = iterator && iterator->kind == grafon::Kind::Iterator
                  ? reinterpret_cast<GrafonIteratorNextProc>(iterator->callbacks[0])
                  : nullptr;
  for (int32_t n = 0; next && n < kMaxTiles; ++n) {
    // A band producer slides one buffer down the image: the next band may come in the buffer of
    // the rows lent so far.
    if (n > 0) canvas.Finish();
    TesselContainer tile = nullptr;
    TesselErr failed = next(iterator->client, &tile);
    grafon::ReleaseError(failed);
    if (failed || !tile) break;
    grafon::Retain(tile);
    const grafon::Object* t = grafon::ObjectOf(tile);
    if (t && t->kind == grafon::Kind::Tile) canvas.Place(t->info.held[0]);
    grafon::Release(tile);
  }
  grafon::Release(outIterator);
  grafon::Release(outImage);
}

std::string Line(const GrafonImageFill& fill) {
  std::string line = std::string("ImageFill ") + (fill.alpha ? "alpha" : "colour");
  for (int32_t v : {fill.width, fill.height, fill.bitsPerPixel, fill.family, fill.components}) {
    line += ' ';
    line += std::to_string(v);
  }
  if (!fill.decode.empty()) {
    line += " decode";
    for (float d : fill.decode) {
      char text[32];
      std::snprintf(text, sizeof text, " %g", static_cast<double>(d));
      line += text;
    }
  }
  line += " rows " + std::to_string(fill.rowsDelivered) + " bytes " +
          std::to_string(fill.bytes.size()) + "\n";
  return line;
}

}  // namespace

void GrafonTestObserveImageFills(GrafonImageFillObserver observer, void* data) {
  std::lock_guard<std::mutex> hold(gObserverLock);
  gObserver = observer;
  gObserverData = data;
}

namespace grafon {

bool PullProducerImage(TesselContainer image, GrafonImageFill* fill) {
  const Object* o = ObjectOf(image);
  ImageFacts facts;
  if (!FactsOf(o, &facts) || !facts.overProducer) return false;
  const Object* producer = ObjectOf(o->info.held[1]);
  if (!producer || producer->kind != Kind::Producer) return false;
  fill->width = facts.bounds[2] - facts.bounds[0];
  fill->height = facts.bounds[3] - facts.bounds[1];
  Canvas canvas(fill, facts.bounds[0], facts.bounds[1]);
  PullVirtual(image, producer, facts, canvas);
  return true;
}

bool PullImage(TesselContainer image, GrafonImageFill* fill, bool lend, bool readOnce) {
  const Object* o = ObjectOf(image);
  ImageFacts facts;
  if (!FactsOf(o, &facts)) return false;
  fill->width = facts.bounds[2] - facts.bounds[0];
  fill->height = facts.bounds[3] - facts.bounds[1];
  if (const Object* space = ObjectOf(o->info.held[0]); space && space->kind == Kind::ColorSpace) {
    fill->family = space->info.kind;
    fill->components = space->info.components;
    // Only images premultiplied towards a matte come with their alpha inside.
    fill->alphaFirst = (space->info.flags & kSpaceAlphaFirst) != 0 && facts.matte &&
                       fill->components > 0 &&
                       facts.bitsPerPixel % (fill->components + 1) == 0;
  }
  if (fill->components > 0 && fill->components <= 32) {
    // An alpha-first image's decode pairs start with its alpha's.
    if (facts.decode)
      fill->decode.assign(facts.decode,
                          facts.decode + 2 * (fill->components + (fill->alphaFirst ? 1 : 0)));
    if (facts.matte && fill->alphaFirst)
      fill->matte.assign(facts.matte, facts.matte + fill->components);
  }
  Canvas canvas(fill, facts.bounds[0], facts.bounds[1], lend);
  if (facts.overBuffer) {
    canvas.Place(image);
  } else if (const Object* producer = ObjectOf(o->info.held[1]);
             producer && producer->kind == Kind::Producer) {
    PullVirtual(image, producer, facts, canvas, readOnce);
  }
  canvas.Finish();
  return true;
}

bool IsImageServer(TesselContainer server) {
  const Object* o = ObjectOf(server);
  return o && o->kind == Kind::Paint && MadeBy(o, "NewImageServer");
}

std::string PullImageFills(TesselContainer port, TesselContainer colorServer,
                           TesselContainer alphaServer) {
  std::string lines;
  for (TesselContainer server : {colorServer, alphaServer}) {
    if (!IsImageServer(server)) continue;
    GrafonImageFill fill;
    if (!PullImage(ObjectOf(server)->info.held[0], &fill)) continue;
    fill.alpha = server == alphaServer;
    GrafonImageFillObserver observer = nullptr;
    void* data = nullptr;
    {
      std::lock_guard<std::mutex> hold(gObserverLock);
      observer = gObserver;
      data = gObserverData;
    }
    if (observer) observer(port, fill, data);
    lines += Line(fill);
  }
  return lines;
}

}  // namespace grafon
