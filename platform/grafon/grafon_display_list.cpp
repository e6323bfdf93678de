// Display-list ports: every drawing call is kept with its arguments and replayed in order into
// another port; soft-mask servers keep copies of what they were made from.
#include "platform/grafon/grafon_display_list.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/grafon/grafon_member_lists.h"
#include "platform/grafon/grafon_private.h"

namespace {

constexpr const char* kListImpl = "GrafonDisplayListPortImpl";
constexpr int32_t kListPortType = 5;

// Argument shapes of the recorded members.
enum class Shape : uint8_t {
  Plain,     // (port)
  Reals,     // n floats by value
  Matrix,    // six floats by pointer
  Int,       // one int32
  Object,    // one object
  Transfer,  // four objects
  Dash,      // phase, count, values
  Group,     // bounds pointer, space, isolated, knockout
  Alpha,     // alpha, is-shape
  Server,    // server, matrix pointer or null, flag
  EndGroup,  // name word
  Options,   // verb, bits
  Text,      // text or text list, show flags, text matrix pointer or null
  Host,      // a host's own call, made with the replay's port and its data
};

// A call's reals: up to six (every member but a long dash) are kept in the call itself, which
// spares a page's list a heap block per call; more spill to a block of their own.
class Reals {
 public:
  Reals() = default;
  Reals(std::initializer_list<float> values) { assign(values.begin(), values.end()); }
  explicit Reals(const std::vector<float>& values) {
    assign(values.data(), values.data() + values.size());
  }
  Reals(const Reals& other) { assign(other.data(), other.data() + other.size()); }
  Reals& operator=(const Reals& other) {
    if (this != &other) assign(other.data(), other.data() + other.size());
    return *this;
  }
  ~Reals() { delete[] Spilled(); }

  const float* data() const { return count_ > kInline ? Spilled() : inline_; }
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  float operator[](size_t i) const { return data()[i]; }
  void assign(const float* first, const float* last) {
    const auto n = static_cast<size_t>(last - first);
    float* target = inline_;
    float* spill = nullptr;
    if (n > kInline) target = spill = new float[n];
    std::copy(first, last, target);
    delete[] Spilled();
    count_ = static_cast<uint32_t>(n);
    if (spill) std::memcpy(inline_, &spill, sizeof spill);
  }
  void append(const float* first, const float* last) {
    if (first == last) return;
    std::vector<float> all(data(), data() + size());
    all.insert(all.end(), first, last);
    assign(all.data(), all.data() + all.size());
  }

 private:
  static constexpr size_t kInline = 6;
  // The spilled block's address sits in the inline room (copied bytes keep the record at four-byte
  // alignment, so a call stays 80 bytes).
  float* Spilled() const {
    if (count_ <= kInline) return nullptr;
    float* spill;
    std::memcpy(&spill, inline_, sizeof spill);
    return spill;
  }
  float inline_[kInline] = {};
  uint32_t count_ = 0;
};
static_assert(sizeof(Reals) == 28);

using Objects = std::array<TesselContainer, 4>;

// A member's name and procedure type; the texts are static, and one record per pair is shared.
struct Names {
  const char* member;
  const char* procType;
};
template <const char* Member, const char* Type>
constexpr Names kNamesOf{Member, Type};

struct Call {
  // What few calls carry: the objects of a transfer after the first, a host's call.
  struct Rare {
    TesselContainer more[3] = {};
    const char* hostName = nullptr;
    GrafonListHostProc hostProc = nullptr;
    std::shared_ptr<void> hostData = {};  // freed by the host's procedure when the last copy goes
  };

  Call(const Names* n, Shape s, Reals r = {}) : names(n), reals(std::move(r)), shape(s) {}
  Call(const Call& other)
      : names(other.names),
        reals(other.reals),
        shape(other.shape),
        hasArray(other.hasArray),
        copyOnReplay(other.copyOnReplay),
        ints{other.ints[0], other.ints[1]},
        object(other.object),
        rare(other.rare ? std::make_unique<Rare>(*other.rare) : nullptr) {}
  Call(Call&&) = default;
  Call& operator=(const Call&) = delete;
  Call& operator=(Call&&) = default;

  const char* Member() const { return names ? names->member : rare ? rare->hostName : ""; }
  const char* ProcType() const { return names ? names->procType : ""; }
  // An EndGroup call's name word takes the room of the two integers, which it does not use.
  intptr_t Word() const {
    intptr_t word;
    std::memcpy(&word, ints, sizeof word);
    return word;
  }
  void SetWord(intptr_t word) { std::memcpy(ints, &word, sizeof word); }
  TesselContainer Object(size_t i) const {
    return i == 0 ? object : rare ? rare->more[i - 1] : nullptr;
  }
  Objects AllObjects() const { return {Object(0), Object(1), Object(2), Object(3)}; }
  void SetObject(size_t i, TesselContainer o) {
    if (i == 0) {
      object = o;
      return;
    }
    RareFields().more[i - 1] = o;
  }
  Rare& RareFields() {
    if (!rare) rare = std::make_unique<Rare>();
    return *rare;
  }

  const Names* names;  // null for a host's call
  Reals reals;
  Shape shape;
  bool hasArray = false;
  // The object stands for an equal constant server that only its sender held: a replay sends a
  // copy of its own, as the sender's was one no other call was given.
  bool copyOnReplay = false;
  int32_t ints[2] = {};
  TesselContainer object = nullptr;
  std::unique_ptr<Rare> rare;
};
static_assert(sizeof(intptr_t) == sizeof(Call::ints));
static_assert(sizeof(Call) == 64);

// The members' names that lists' calls name, each once per process: a packed call names its
// member by its place here. The recording members' names are a few dozen static records.
class NameSlots {
 public:
  static constexpr uint8_t kNone = 0;       // a host's call
  static constexpr uint8_t kOutside = 255;  // the table is full: the call keeps the pointer

  static uint8_t SlotOf(const Names* names) {
    if (!names) return kNone;
    const size_t start = (reinterpret_cast<uintptr_t>(names) >> 4) % kUsable;
    for (size_t k = 0; k < kUsable; ++k) {
      const size_t at = 1 + (start + k) % kUsable;
      const Names* seen = slots_[at].load(std::memory_order_acquire);
      if (!seen && slots_[at].compare_exchange_strong(seen, names, std::memory_order_acq_rel))
        return static_cast<uint8_t>(at);
      // A failed exchange leaves in seen what another thread put there.
      if (seen == names) return static_cast<uint8_t>(at);
    }
    return kOutside;
  }
  static const Names* At(uint8_t slot) { return slots_[slot].load(std::memory_order_acquire); }

 private:
  static constexpr size_t kUsable = 254;  // slots 1 to 254
  static inline std::array<std::atomic<const Names*>, 256> slots_{};
};

// A list's calls packed end to end in blocks that never move: a call keeps only what it uses (a
// path's point is 12 bytes where a whole call is 64), and a page's list runs to a hundred
// thousand calls and more. A packed call: shape, flags, name slot and real count in four bytes;
// then, as its flags say, a longer count, the names' address, the two ints, the object and the
// rare part; then its reals. Records start on four bytes, so that the reals are read in place.
class CallStore {
 public:
  // A packed call read in place; its reals stay in the store.
  struct Packed {
    const Names* names = nullptr;
    Shape shape = Shape::Plain;
    bool hasArray = false;
    bool copyOnReplay = false;
    int32_t ints[2] = {};
    TesselContainer object = nullptr;
    const Call::Rare* rare = nullptr;
    const float* reals = nullptr;
    uint32_t realCount = 0;

    const char* Member() const { return names ? names->member : rare ? rare->hostName : ""; }
    const char* ProcType() const { return names ? names->procType : ""; }
    TesselContainer Object(size_t i) const {
      return i == 0 ? object : rare ? rare->more[i - 1] : nullptr;
    }
    intptr_t Word() const {
      intptr_t word;
      std::memcpy(&word, ints, sizeof word);
      return word;
    }
  };

  CallStore() = default;
  CallStore(std::initializer_list<Call> calls) {
    for (const Call& c : calls) push_back(Call(c));
  }
  ~CallStore() { clear(); }
  CallStore(const CallStore&) = delete;
  CallStore& operator=(const CallStore&) = delete;

  size_t size() const { return at_.size(); }

  void push_back(Call&& call) {
    const auto count = static_cast<uint32_t>(call.reals.size());
    const uint8_t slot = NameSlots::SlotOf(call.names);
    uint8_t flags = 0;
    if (call.hasArray) flags |= kHasArray;
    if (call.copyOnReplay) flags |= kCopyOnReplay;
    if (call.ints[0] || call.ints[1]) flags |= kHasInts;
    if (call.object) flags |= kHasObject;
    if (call.rare) flags |= kHasRare;
    if (slot == NameSlots::kOutside) flags |= kNamesInside;
    if (count >= kLongCount) flags |= kLongReals;
    size_t need = 4 + size_t{count} * sizeof(float);
    for (const uint8_t f : {kLongReals, kNamesInside, kHasInts, kHasObject, kHasRare})
      if (flags & f) need += f == kLongReals ? 4 : 8;
    uint32_t where = 0;
    uint8_t* p = Room(need, &where);
    // Placed first: the record is written only once nothing can fail.
    at_.push_back(where);
    p[0] = static_cast<uint8_t>(call.shape);
    p[1] = flags;
    p[2] = slot;
    p[3] = static_cast<uint8_t>(count < kLongCount ? count : kLongCount);
    uint8_t* q = p + 4;
    const auto put = [&q](const void* from, size_t n) {
      std::memcpy(q, from, n);
      q += n;
    };
    if (flags & kLongReals) put(&count, 4);
    if (flags & kNamesInside) put(&call.names, 8);
    if (flags & kHasInts) put(call.ints, 8);
    if (flags & kHasObject) put(&call.object, 8);
    if (flags & kHasRare) {
      const Call::Rare* rare = call.rare.release();
      put(&rare, 8);
    }
    if (count) put(call.reals.data(), size_t{count} * sizeof(float));
  }

  Packed Read(size_t i) const {
    const uint32_t where = at_[i];
    const uint8_t* p = blocks_[where >> kOffsetBits].get() + size_t{where & kOffsetMask} * 4;
    Packed k;
    const uint8_t flags = p[1];
    k.shape = static_cast<Shape>(p[0]);
    k.hasArray = (flags & kHasArray) != 0;
    k.copyOnReplay = (flags & kCopyOnReplay) != 0;
    k.realCount = p[3];
    const uint8_t* q = p + 4;
    const auto take = [&q](void* to, size_t n) {
      std::memcpy(to, q, n);
      q += n;
    };
    if (flags & kLongReals) take(&k.realCount, 4);
    if (flags & kNamesInside)
      take(&k.names, 8);
    else
      k.names = NameSlots::At(p[2]);
    if (flags & kHasInts) take(k.ints, 8);
    if (flags & kHasObject) take(&k.object, 8);
    if (flags & kHasRare) take(&k.rare, 8);
    // The reals were copied in as floats, so floats live there, on four bytes.
    k.reals = reinterpret_cast<const float*>(q);
    return k;
  }

  // A copy of the call, which the caller owns.
  Call operator[](size_t i) const {
    const Packed k = Read(i);
    Call c(k.names, k.shape);
    c.reals.assign(k.reals, k.reals + k.realCount);
    c.hasArray = k.hasArray;
    c.copyOnReplay = k.copyOnReplay;
    c.ints[0] = k.ints[0];
    c.ints[1] = k.ints[1];
    c.object = k.object;
    if (k.rare) c.rare = std::make_unique<Call::Rare>(*k.rare);
    return c;
  }

  // Frees the calls' rare parts and the blocks; the objects the calls hold are the list's to
  // release.
  void clear() {
    for (size_t i = 0; i < at_.size(); ++i) delete Read(i).rare;
    std::deque<uint32_t>().swap(at_);
    blocks_.clear();
    blocks_.shrink_to_fit();
    capacity_ = used_ = 0;
  }

 private:
  static constexpr uint8_t kHasArray = 1, kCopyOnReplay = 2, kHasInts = 4, kHasObject = 8,
                           kHasRare = 16, kNamesInside = 32, kLongReals = 64;
  static constexpr uint32_t kLongCount = 255;
  static constexpr size_t kFirstBlock = 512;
  static constexpr size_t kBlock = size_t{64} << 10;
  // A call's place: its block, and its offset in four-byte steps.
  static constexpr uint32_t kOffsetBits = 14;
  static constexpr uint32_t kOffsetMask = (1u << kOffsetBits) - 1;
  static_assert(kBlock / 4 <= size_t{1} << kOffsetBits);

  // Room for a record of need bytes at the end of the last block, or in a new one. Blocks grow
  // from a small first one, since most lists (a soft mask's, a pattern's) hold a few calls; a
  // record longer than a block (no list makes one) gets a block of its own.
  uint8_t* Room(size_t need, uint32_t* where) {
    if (blocks_.empty() || used_ + need > capacity_) {
      const size_t capacity =
          std::max(blocks_.empty() ? kFirstBlock : std::min(kBlock, 2 * capacity_), need);
      blocks_.push_back(std::make_unique_for_overwrite<uint8_t[]>(capacity));
      capacity_ = capacity;
      used_ = 0;
    }
    const size_t block = blocks_.size() - 1;
    *where = static_cast<uint32_t>(block << kOffsetBits | used_ / 4);
    uint8_t* p = blocks_.back().get() + used_;
    used_ += need;
    return p;
  }

  std::vector<std::unique_ptr<uint8_t[]>> blocks_;
  size_t capacity_ = 0;  // bytes of the last block
  size_t used_ = 0;      // of them, used
  std::deque<uint32_t> at_;
};

using CallList = CallStore;

// A call read as a recorded one is: what making it reads, with its reals where they are.
CallStore::Packed PackedOf(const Call& c) {
  CallStore::Packed k;
  k.names = c.names;
  k.shape = c.shape;
  k.hasArray = c.hasArray;
  k.copyOnReplay = c.copyOnReplay;
  k.ints[0] = c.ints[0], k.ints[1] = c.ints[1];
  k.object = c.object;
  k.rare = c.rare.get();
  k.reals = c.reals.data();
  k.realCount = static_cast<uint32_t>(c.reals.size());
  return k;
}
using Matrix = std::array<float, 6>;

using grafon::BinderProc;

// The methods of the port a replay plays into: a page's list makes thousands of calls over a few
// dozen members, and each member is asked of the binder once, again only after the binder's
// registry changed. Members are keyed by their texts' addresses, which the calls share; a slot
// per address hash answers most calls without a search.
class PortMethods {
 public:
  explicit PortMethods(TesselContainer port) : port_(port) {}
  TesselContainer Port() const { return port_; }
  void* Get(const char* member, const char* procType) {
    const uint32_t now = TesselRegistryGeneration();
    if (now != generation_) {
      known_.clear();
      slots_.fill(Known{});
      generation_ = now;
    }
    Known& slot = slots_[(reinterpret_cast<uintptr_t>(member) >> 3) % kSlots];
    if (slot.member == member && slot.procType == procType) return slot.method;
    auto found = std::find_if(known_.begin(), known_.end(), [&](const Known& k) {
      return k.member == member && k.procType == procType;
    });
    if (found == known_.end()) {
      known_.push_back(Known{member, procType, grafon::ObjectMethod(port_, member, procType)});
      found = known_.end() - 1;
    }
    slot = *found;
    return slot.method;
  }

 private:
  struct Known {
    const char* member = nullptr;
    const char* procType = nullptr;
    void* method = nullptr;
  };
  static constexpr size_t kSlots = 64;
  TesselContainer port_;
  uint32_t generation_ = 0;
  std::vector<Known> known_;
  std::array<Known, kSlots> slots_ = {};
};

// The methods of the port a substitute's replay is playing into, while the substitute runs: the
// calls it sends that port are looked up there.
thread_local PortMethods* tReplaying = nullptr;

// Names the replay's methods for as long as a substitute runs, however it ends.
class ReplayingInto {
 public:
  explicit ReplayingInto(PortMethods* methods) : outer_(std::exchange(tReplaying, methods)) {}
  ~ReplayingInto() { tReplaying = outer_; }
  ReplayingInto(const ReplayingInto&) = delete;
  ReplayingInto& operator=(const ReplayingInto&) = delete;

 private:
  PortMethods* outer_;
};

struct ListRec {
  int32_t flags = 0;
  TesselContainer target = nullptr;  // what the list was made over (one reference)
  // Packed in blocks that grow without moving them: a vector of whole calls held up to twice
  // their size and, while growing, both its old and new blocks.
  CallList calls;
  std::string trace;  // made from calls only when a test asks for it
  Matrix matrix = {1, 0, 0, 1, 0, 0};
  std::vector<Matrix> saved;
  int32_t groups = 0;
  int32_t options = 0;  // the option word the recorded PortOptions calls left
  TesselErr pending = nullptr;
  // The constant servers SetColorServer calls kept (borrowed: their calls hold them), by the hash
  // of their making: a page of tens of thousands of paths sets a few hundred colours.
  std::unordered_multimap<size_t, TesselContainer> keptColors;
  // A list passing its calls through makes each call into the port it was made over as it comes
  // and keeps none: a page's text then lives only while it is shown. The first error the port
  // answers stops the calls after it, as it stops a replay, and waits for the list's replay. From
  // the first call that hands the port an object other than a text or a constant colour on, the
  // list keeps its calls for the replay: the print port reads the state of the machine drawing
  // the page for such objects (its patterns, inline images, blending space), which a replay
  // after the page sees as the page left it.
  std::unique_ptr<PortMethods> through;
  bool keeping = false;
  GrafonTakesAlikeProc takesAlike = nullptr;  // the caller's answer for other objects
  void* takesData = nullptr;
  std::vector<TesselContainer> alike;  // one reference each
  TesselErr throughError = nullptr;
};

bool Forwarding(const ListRec* rec) { return rec->through && !rec->keeping; }

std::atomic<int32_t> gLiveLists{0};

struct Lists {
  std::mutex lock;
  std::map<TesselContainer, ListRec*> live;
};
Lists& TheLists() {
  static Lists* lists = new Lists;  // lives for the process
  return *lists;
}

ListRec* RecOf(TesselContainer port) {
  Lists& l = TheLists();
  std::lock_guard<std::mutex> hold(l.lock);
  auto it = l.live.find(port);
  return it == l.live.end() ? nullptr : it->second;
}

void Keep(TesselContainer object) { grafon::Retain(object); }

// Drops the list's reference on every object its calls name.
void ReleaseObjects(const CallList& calls) {
  for (size_t i = 0; i < calls.size(); ++i) {
    const CallStore::Packed call = calls.Read(i);
    for (size_t k = 0; k < 4; ++k) grafon::Release(call.Object(k));
  }
}

void DeleteRec(void* object) {
  auto* rec = static_cast<ListRec*>(object);
  {
    Lists& l = TheLists();
    std::lock_guard<std::mutex> hold(l.lock);
    for (auto it = l.live.begin(); it != l.live.end(); ++it)
      if (it->second == rec) {
        l.live.erase(it);
        break;
      }
  }
  ReleaseObjects(rec->calls);
  grafon::Release(rec->target);
  grafon::ReleaseError(rec->pending);
  grafon::ReleaseError(rec->throughError);
  for (TesselContainer o : rec->alike) grafon::Release(o);
  delete rec;
  gLiveLists.fetch_sub(1, std::memory_order_relaxed);
}

std::string Real(float v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(v));
  return text;
}
std::string ObjectText(TesselContainer object) { return object ? "object" : "none"; }

// The call's line in the recording port's format.
std::string Line(const Call& c) {
  std::string line = c.Member();
  auto reals = [&](size_t n) {
    for (size_t i = 0; i < n && i < c.reals.size(); ++i) {
      line += ' ';
      line += Real(c.reals[i]);
    }
  };
  switch (c.shape) {
    case Shape::Plain:
    case Shape::Host:
      break;
    case Shape::Reals:
    case Shape::Matrix:
      reals(c.reals.size());
      break;
    case Shape::Int:
      line += ' ';
      line += std::to_string(c.ints[0]);
      break;
    case Shape::Object:
      line += ' ';
      line += ObjectText(c.object);
      break;
    case Shape::Transfer:
      for (TesselContainer o : c.AllObjects()) {
        line += ' ';
        line += ObjectText(o);
      }
      break;
    case Shape::Dash:
      line += ' ';
      line += Real(c.reals[0]) + " " + std::to_string(c.ints[0]);
      for (size_t i = 1; i < c.reals.size(); ++i) {
        line += ' ';
        line += Real(c.reals[i]);
      }
      break;
    case Shape::Group:
      reals(4);
      line += ' ';
      line +=
          ObjectText(c.object) + " " + std::to_string(c.ints[0]) + " " + std::to_string(c.ints[1]);
      break;
    case Shape::Alpha:
      line += ' ';
      line += Real(c.reals[0]) + " " + std::to_string(c.ints[0]);
      break;
    case Shape::Server:
      line += ' ';
      line +=
          ObjectText(c.object) + (c.hasArray ? " matrix " : " none ") + std::to_string(c.ints[0]);
      break;
    case Shape::EndGroup:
      line += ' ';
      line += std::to_string(c.Word());
      break;
    case Shape::Options:
      line += ' ';
      line += std::to_string(c.ints[0]) + " " + std::to_string(c.ints[1]);
      break;
    case Shape::Text:
      line += ' ';
      line += ObjectText(c.object) + " " + std::to_string(c.ints[0]) +
              (c.hasArray ? " matrix" : " none");
      break;
  }
  return line + "\n";
}

TesselErr NotAList() { return grafon::NewError("not a display-list port", 60); }
TesselErr Fail(ListRec* rec, const char* message, int32_t id) {
  if (!rec->pending) rec->pending = grafon::NewError(message, id);
  return grafon::NewError(message, id);
}

TesselErr Replay(const CallStore::Packed& c, void* method, TesselContainer port);

bool IsConstantServer(TesselContainer object) {
  return object && grafon::MadeBy(grafon::ObjectOf(object), "NewConstantServer");
}

// Whether the port takes the call alike now and after the page: it names no object but a text, a
// constant colour, colour options (which the print port copies as it takes them) or one its
// caller vouched for (in its list, or by its answer for the call), and is no host's call. A
// transparency group is asked of the caller even without a space.
bool PassesAlike(const ListRec* rec, const Call& call) {
  if (call.shape == Shape::Host) return false;
  if (call.shape == Shape::Text) return true;
  if (call.shape == Shape::Object && std::strcmp(call.Member(), "SetColorConvertOptions") == 0)
    return true;
  const auto vouched = [&](TesselContainer o) {
    return std::find(rec->alike.begin(), rec->alike.end(), o) != rec->alike.end() ||
           (rec->takesAlike && rec->takesAlike(call.Member(), o, rec->takesData));
  };
  if (call.shape == Shape::Group) return vouched(call.object);
  if (call.shape == Shape::Server && std::strcmp(call.Member(), "SetColorServer") == 0 &&
      (!call.object || IsConstantServer(call.object)))
    return true;
  for (TesselContainer o : call.AllObjects())
    if (o && !vouched(o)) return false;
  return true;
}

// Makes a call into the port a list passes its calls through.
void Forward(ListRec* rec, const Call& call) {
  if (rec->throughError) return;
  void* method = rec->through->Get(call.Member(), call.ProcType());
  rec->throughError = method ? Replay(PackedOf(call), method, rec->through->Port())
                             : grafon::NewError("the port has no such member", 64);
}

void Record(ListRec* rec, Call call) {
  if (Forwarding(rec)) {
    if (PassesAlike(rec, call)) {
      Forward(rec, call);
      return;
    }
    rec->keeping = true;
  }
  for (TesselContainer o : call.AllObjects()) Keep(o);
  rec->calls.push_back(std::move(call));
}

// Recording members, one template per argument shape.
template <const char* Member, const char* Type>
TesselErr RecordPlain(TesselContainer port) {
  ListRec* rec = RecOf(port);
  if (!rec) return NotAList();
  Record(rec, Call{&kNamesOf<Member, Type>, Shape::Plain, {}});
  return nullptr;
}
template <const char* Member, const char* Type>
TesselErr RecordReal(TesselContainer port, float v) {
  ListRec* rec = RecOf(port);
  if (!rec) return NotAList();
  Record(rec, Call{&kNamesOf<Member, Type>, Shape::Reals, {v}});
  return nullptr;
}
template <const char* Member, const char* Type>
TesselErr RecordPoint(TesselContainer port, float x, float y) {
  ListRec* rec = RecOf(port);
  if (!rec) return NotAList();
  Record(rec, Call{&kNamesOf<Member, Type>, Shape::Reals, {x, y}});
  return nullptr;
}
template <const char* Member, const char* Type>
TesselErr RecordFour(TesselContainer port, float a, float b, float c, float d) {
  ListRec* rec = RecOf(port);
  if (!rec) return NotAList();
  Record(rec, Call{&kNamesOf<Member, Type>, Shape::Reals, {a, b, c, d}});
  return nullptr;
}
template <const char* Member, const char* Type>
TesselErr RecordSix(TesselContainer port, float a, float b, float c, float d, float e, float f) {
  ListRec* rec = RecOf(port);
  if (!rec) return NotAList();
  Record(rec, Call{&kNamesOf<Member, Type>, Shape::Reals, {a, b, c, d, e, f}});
  return nullptr;
}
template <const char* Member, const char* Type>
TesselErr RecordInt(TesselContainer port, int32_t v) {
  ListRec* rec = RecOf(port);
  if (!rec) return NotAList();
  Call call{&kNamesOf<Member, Type>, Shape::Int, {}};
  call.ints[0] = v;
  Record(rec, std::move(call));
  return nullptr;
}
template <const char* Member, const char* Type>
TesselErr RecordObject(TesselContainer port, TesselContainer object) {
  ListRec* rec = RecOf(port);
  if (!rec) return NotAList();
  Call call{&kNamesOf<Member, Type>, Shape::Object, {}};
  call.object = object;
  Record(rec, std::move(call));
  return nullptr;
}
// A call of one object, one word and a matrix (six floats) or none.
TesselErr RecordObjectWordMatrix(TesselContainer port, Call call, TesselContainer object,
                                 int32_t word, const float* matrix) {
  ListRec* rec = RecOf(port);
  if (!rec) return NotAList();
  call.object = object;
  call.ints[0] = word;
  if (matrix) {
    call.hasArray = true;
    call.reals.assign(matrix, matrix + 6);
  }
  Record(rec, std::move(call));
  return nullptr;
}
template <const char* Member, const char* Type>
TesselErr RecordServer(TesselContainer port, TesselContainer server, const float* matrix,
                       uint8_t flag) {
  return RecordObjectWordMatrix(port, Call{&kNamesOf<Member, Type>, Shape::Server, {}}, server,
                                flag, matrix);
}

// Whether two constant servers were made alike: the same space and bitwise equal components.
bool SameConstant(TesselContainer a, TesselContainer b) {
  const grafon::Object* x = grafon::ObjectOf(a);
  const grafon::Object* y = grafon::ObjectOf(b);
  if (!x || !y || !grafon::MadeBy(x, "NewConstantServer") ||
      !grafon::MadeBy(y, "NewConstantServer"))
    return false;
  return x->info.held[0] == y->info.held[0] && x->info.kind == y->info.kind &&
         x->info.flags == y->info.flags && x->c0.size() == y->c0.size() &&
         std::memcmp(x->c0.data(), y->c0.data(), x->c0.size() * sizeof(float)) == 0;
}

// A hash of what SameConstant compares; 0 for an object that is no constant server.
size_t ConstantHash(TesselContainer server) {
  const grafon::Object* o = grafon::ObjectOf(server);
  if (!o || !grafon::MadeBy(o, "NewConstantServer")) return 0;
  const std::string_view bits(reinterpret_cast<const char*>(o->c0.data()),
                              o->c0.size() * sizeof(float));
  size_t h = std::hash<std::string_view>{}(bits);
  for (const uintptr_t part : {reinterpret_cast<uintptr_t>(o->info.held[0]),
                               static_cast<uintptr_t>(o->info.kind),
                               static_cast<uintptr_t>(o->info.flags)})
    h = (h ^ part) * 0x9E3779B97F4A7C15ull;
  return h;
}

// Whether only the caller holds the object, so that no later call can be given it again.
bool OnlyCallerHolds(TesselContainer object) {
  auto count = BinderProc<TesselGetRefCountAddrProc>(
      "TesselContainerInterface", "DebugGetRefCountAddr", "TesselGetRefCountAddrProc");
  const int32_t* refs = count ? count(object) : nullptr;
  return refs && *refs == 1;
}

// A page sets its colour anew for every text run and path, each time in a server of its own that
// only the list would keep: one equal to a colour kept lately is not kept again.
template <const char* Member, const char* Type>
TesselErr RecordColorServer(TesselContainer port, TesselContainer server, const float* matrix,
                            uint8_t flag) {
  ListRec* rec = RecOf(port);
  if (!rec) return NotAList();
  Call call{&kNamesOf<Member, Type>, Shape::Server, {}};
  // A constant colour passed through is not kept.
  const bool constant = !Forwarding(rec) && IsConstantServer(server);
  const size_t hash = constant ? ConstantHash(server) : 0;
  if (constant && OnlyCallerHolds(server)) {
    const auto [first, last] = rec->keptColors.equal_range(hash);
    for (auto it = first; it != last; ++it)
      if (it->second != server && SameConstant(server, it->second)) {
        call.copyOnReplay = true;
        server = it->second;
        break;
      }
  }
  const bool keep = constant && !call.copyOnReplay;
  TesselErr error = RecordObjectWordMatrix(port, std::move(call), server, flag, matrix);
  if (!error && keep) rec->keptColors.emplace(hash, server);
  return error;
}

// A new constant server alike to the kept one (one reference for the caller).
TesselErr CopyConstant(TesselContainer kept, TesselContainer* out) {
  *out = nullptr;
  const grafon::Object* o = grafon::ObjectOf(kept);
  // The stand-in's own procedure tables never change: one search serves the process.
  static const auto make = reinterpret_cast<GrafonNewConstantServerProc>(
      grafon::ProcFor("GrafonNewPaintInterface", "NewConstantServer"));
  if (!o || !make) return grafon::NewError("no constant server to copy", 3);
  return make(out, o->info.held[0], reinterpret_cast<intptr_t>(o->c0.data()));
}
template <const char* Member, const char* Type>
TesselErr RecordText(TesselContainer port, TesselContainer text, int32_t flags,
                     const float* matrix) {
  return RecordObjectWordMatrix(port, Call{&kNamesOf<Member, Type>, Shape::Text, {}}, text, flags,
                                matrix);
}

#define NAMES(member, type)              \
  constexpr char kM##member[] = #member; \
  constexpr char kT##member[] = type;
NAMES(NewPath, "GrafonPortNewPathProc")
NAMES(ClosePath, "GrafonPortClosePathProc")
NAMES(Clip, "GrafonPortClipProcV2")
NAMES(EOClip, "GrafonPortEOClipProcV2")
NAMES(Fill, "GrafonPortFillProcV2")
NAMES(EOFill, "GrafonPortEOFillProcV2")
NAMES(Stroke, "GrafonPortStrokeProcV2")
NAMES(RemoveAlphaServer, "GrafonPortRemoveAlphaServerProc")
NAMES(SetFlat, "GrafonPortSetFlatProc")
NAMES(SetSmoothness, "GrafonPortSetSmoothnessProc")
NAMES(SetLineWidth, "GrafonPortSetLineWidthProc")
NAMES(SetMiterLimit, "GrafonPortSetMiterLimitProc")
NAMES(MoveTo, "GrafonPortMoveToProc")
NAMES(LineTo, "GrafonPortLineToProc")
NAMES(Rect, "GrafonPortRectProc")
NAMES(CurveToV, "GrafonPortCurveToVProc")
NAMES(CurveTo, "GrafonPortCurveToProc")
NAMES(SetLineCap, "GrafonPortSetLineCapProc")
NAMES(SetLineJoin, "GrafonPortSetLineJoinProc")
NAMES(SetRenderIntent, "GrafonPortSetRenderIntentProc")
NAMES(SetOverPrintMode, "GrafonPortSetOverPrintModeProc")
NAMES(SetOverPrint, "GrafonPortSetOverPrintProc")
NAMES(SetBlendingMode, "GrafonPortSetBlendingModeProc")
NAMES(SetStrokeAdjust, "GrafonPortSetStrokeAdjustProc")
NAMES(SetHalftone, "GrafonPortSetHalftoneProc")
NAMES(SetColorConvertOptions, "GrafonPortSetColorConvertOptionsProc")
NAMES(SetLinearizationFunction, "GrafonPortSetLinearizationFunctionProc")
NAMES(SetUnderColorRemoval, "GrafonPortSetUnderColorRemovalProc")
NAMES(SetBlackGeneration, "GrafonPortSetBlackGenerationProc")
NAMES(ShadingFill, "GrafonPortShadingFillProcV2")
NAMES(SetAlphaServer, "GrafonPortSetAlphaServerProcV4")
NAMES(SetColorServer, "GrafonPortSetColorServerProcV4")
NAMES(SetTransfer, "GrafonPortSetTransferProc")
NAMES(SetLineDash, "GrafonPortSetLineDashProc")
NAMES(StartTransparencyGroup, "GrafonPortStartTransparencyGroupProcV2")
NAMES(EndTransparencyGroup, "GrafonPortEndTransparencyGroupProcV2")
NAMES(SetAlpha, "GrafonPortSetAlphaProc")
NAMES(GSave, "GrafonPortGSaveProc")
NAMES(GRestore, "GrafonPortGRestoreProc")
NAMES(Concat, "GrafonPortConcatProc")
NAMES(EndGroup, "GrafonPortEndGroupProc")
NAMES(PortOptions, "GrafonPortOptionsProcV2")
NAMES(Scale, "GrafonPortScaleProc")
NAMES(Show, "GrafonPortShowProcV5")
NAMES(TextClip, "GrafonPortTextListClipProc")
#undef NAMES

TesselErr SetTransfer(TesselContainer port, TesselContainer f0, TesselContainer f1,
                      TesselContainer f2, TesselContainer f3) {
  ListRec* rec = RecOf(port);
  if (!rec) return NotAList();
  Call call{&kNamesOf<kMSetTransfer, kTSetTransfer>, Shape::Transfer, {}};
  call.SetObject(0, f0);
  call.SetObject(1, f1);
  call.SetObject(2, f2);
  call.SetObject(3, f3);
  Record(rec, std::move(call));
  return nullptr;
}
TesselErr SetLineDash(TesselContainer port, float phase, int32_t count, const float* values) {
  ListRec* rec = RecOf(port);
  if (!rec) return NotAList();
  if (count < 0 || count > 1024 || (count > 0 && !values)) return Fail(rec, "bad dash", 43);
  Call call{&kNamesOf<kMSetLineDash, kTSetLineDash>, Shape::Dash, {phase}};
  call.ints[0] = count;
  if (count > 0) call.reals.append(values, values + count);
  Record(rec, std::move(call));
  return nullptr;
}
TesselErr StartGroup(TesselContainer port, const float* bounds, TesselContainer space,
                     uint8_t isolated, uint8_t knockout) {
  ListRec* rec = RecOf(port);
  if (!rec) return NotAList();
  if (!bounds) return Fail(rec, "no group bounds", 44);
  ++rec->groups;
  Call call{&kNamesOf<kMStartTransparencyGroup, kTStartTransparencyGroup>,
            Shape::Group,
            {bounds[0], bounds[1], bounds[2], bounds[3]}};
  call.object = space;
  call.ints[0] = isolated;
  call.ints[1] = knockout;
  Record(rec, std::move(call));
  return nullptr;
}
TesselErr EndGroupProc(TesselContainer port) {
  ListRec* rec = RecOf(port);
  if (!rec) return NotAList();
  if (rec->groups == 0) return Fail(rec, "no transparency group open", 45);
  --rec->groups;
  Record(rec, Call{&kNamesOf<kMEndTransparencyGroup, kTEndTransparencyGroup>, Shape::Plain, {}});
  return nullptr;
}
TesselErr SetAlpha(TesselContainer port, float alpha, uint8_t isShape) {
  ListRec* rec = RecOf(port);
  if (!rec) return NotAList();
  Call call{&kNamesOf<kMSetAlpha, kTSetAlpha>, Shape::Alpha, {alpha}};
  call.ints[0] = isShape;
  Record(rec, std::move(call));
  return nullptr;
}
TesselErr GSave(TesselContainer port) {
  ListRec* rec = RecOf(port);
  if (!rec) return NotAList();
  rec->saved.push_back(rec->matrix);
  Record(rec, Call{&kNamesOf<kMGSave, kTGSave>, Shape::Plain, {}});
  return nullptr;
}
TesselErr GRestore(TesselContainer port) {
  ListRec* rec = RecOf(port);
  if (!rec) return NotAList();
  if (rec->saved.empty()) return Fail(rec, "GRestore without GSave", 41);
  rec->matrix = rec->saved.back();
  rec->saved.pop_back();
  Record(rec, Call{&kNamesOf<kMGRestore, kTGRestore>, Shape::Plain, {}});
  return nullptr;
}
TesselErr Concat(TesselContainer port, const float* m) {
  ListRec* rec = RecOf(port);
  if (!rec) return NotAList();
  if (!m) return Fail(rec, "no matrix", 42);
  const Matrix c = rec->matrix;
  rec->matrix = {m[0] * c[0] + m[1] * c[2],        m[0] * c[1] + m[1] * c[3],
                 m[2] * c[0] + m[3] * c[2],        m[2] * c[1] + m[3] * c[3],
                 m[4] * c[0] + m[5] * c[2] + c[4], m[4] * c[1] + m[5] * c[3] + c[5]};
  Record(rec,
         Call{&kNamesOf<kMConcat, kTConcat>, Shape::Matrix, {m[0], m[1], m[2], m[3], m[4], m[5]}});
  return nullptr;
}
TesselErr Scale(TesselContainer port, float sx, float sy) {
  ListRec* rec = RecOf(port);
  if (!rec) return NotAList();
  Matrix& c = rec->matrix;
  c = {c[0] * sx, c[1] * sx, c[2] * sy, c[3] * sy, c[4], c[5]};
  Record(rec, Call{&kNamesOf<kMScale, kTScale>, Shape::Reals, {sx, sy}});
  return nullptr;
}
TesselErr EndGroup(TesselContainer port, intptr_t name) {
  ListRec* rec = RecOf(port);
  if (!rec) return NotAList();
  Call call{&kNamesOf<kMEndGroup, kTEndGroup>, Shape::EndGroup, {}};
  call.SetWord(name);
  Record(rec, std::move(call));
  return nullptr;
}
// Reads (verb 0) are answered from the list's own word and not kept: they draw nothing.
intptr_t PortOptions(TesselContainer port, int32_t verb, int32_t bits) {
  ListRec* rec = RecOf(port);
  if (!rec) return 0;
  if (verb == 0) return rec->options;
  Call call{&kNamesOf<kMPortOptions, kTPortOptions>, Shape::Options, {}};
  call.ints[0] = verb;
  call.ints[1] = bits;
  Record(rec, std::move(call));
  return grafon::ApplyPortOptions(rec->options, verb, bits);
}
int32_t GetPortType(TesselContainer port) { return RecOf(port) ? kListPortType : -1; }
TesselErr GetTesselError(TesselContainer port) {
  ListRec* rec = RecOf(port);
  if (!rec) return nullptr;
  TesselErr error = rec->pending;
  rec->pending = nullptr;
  return error;
}
uint8_t IsGStatePort(TesselContainer port) { return RecOf(port) ? 1 : 0; }
// A list keeps no colour options of its own: what was set is recorded for the replay.
TesselErr GetColorConvertOptions(TesselContainer port, TesselContainer* out) {
  if (out) *out = nullptr;
  return RecOf(port) ? nullptr : NotAList();
}
TesselErr GetMatrix(TesselContainer port, float* out) {
  ListRec* rec = RecOf(port);
  if (!rec) return NotAList();
  if (!out) return Fail(rec, "no matrix", 42);
  std::memcpy(out, rec->matrix.data(), sizeof(float) * 6);
  return nullptr;
}
TesselErr SetMatrix(TesselContainer port, const float* m) {
  ListRec* rec = RecOf(port);
  if (!rec) return NotAList();
  if (!m) return Fail(rec, "no matrix", 42);
  std::memcpy(rec->matrix.data(), m, sizeof(float) * 6);
  return nullptr;
}
int32_t CurrentGStateLevel(TesselContainer port) {
  ListRec* rec = RecOf(port);
  return rec ? static_cast<int32_t>(rec->saved.size()) : -1;
}
TesselErr NotServed(TesselContainer) {
  return grafon::NewError("not served by a display-list port", 61);
}

struct Served {
  const char* member;
  const char* procType;
  void* proc;
};
#define R(tmpl, member) \
  { kM##member, kT##member, reinterpret_cast<void*>(&tmpl<kM##member, kT##member>) }
#define S(member, type, proc) \
  { member, type, reinterpret_cast<void*>(&proc) }
const Served kServed[] = {
    R(RecordPlain, NewPath),
    R(RecordPlain, ClosePath),
    R(RecordPlain, Clip),
    R(RecordPlain, EOClip),
    R(RecordPlain, Fill),
    R(RecordPlain, EOFill),
    R(RecordPlain, Stroke),
    R(RecordPlain, RemoveAlphaServer),
    R(RecordReal, SetFlat),
    R(RecordReal, SetSmoothness),
    R(RecordReal, SetLineWidth),
    R(RecordReal, SetMiterLimit),
    R(RecordPoint, MoveTo),
    R(RecordPoint, LineTo),
    R(RecordFour, Rect),
    R(RecordFour, CurveToV),
    R(RecordSix, CurveTo),
    R(RecordInt, SetLineCap),
    R(RecordInt, SetLineJoin),
    R(RecordInt, SetRenderIntent),
    R(RecordInt, SetOverPrintMode),
    R(RecordInt, SetOverPrint),
    R(RecordInt, SetBlendingMode),
    R(RecordInt, SetStrokeAdjust),
    R(RecordObject, SetHalftone),
    R(RecordObject, SetColorConvertOptions),
    R(RecordObject, SetLinearizationFunction),
    R(RecordObject, SetUnderColorRemoval),
    R(RecordObject, SetBlackGeneration),
    R(RecordObject, ShadingFill),
    R(RecordText, Show),
    R(RecordText, TextClip),
    R(RecordServer, SetAlphaServer),
    R(RecordColorServer, SetColorServer),
    S(kMSetTransfer, kTSetTransfer, SetTransfer),
    S(kMSetLineDash, kTSetLineDash, SetLineDash),
    S(kMStartTransparencyGroup, kTStartTransparencyGroup, StartGroup),
    S(kMEndTransparencyGroup, kTEndTransparencyGroup, EndGroupProc),
    S(kMSetAlpha, kTSetAlpha, SetAlpha),
    S(kMGSave, kTGSave, GSave),
    S(kMGRestore, kTGRestore, GRestore),
    S(kMConcat, kTConcat, Concat),
    S(kMScale, kTScale, Scale),
    S(kMEndGroup, kTEndGroup, EndGroup),
    S(kMPortOptions, kTPortOptions, PortOptions),
    S("GetPortType", "GrafonPortGetPortTypeProc", GetPortType),
    S("GetTesselError", "GrafonPortGetTesselErrorProc", GetTesselError),
    S("IsGStatePort", "GrafonGStatePortIsGStatePortProc", IsGStatePort),
    S("GetColorConvertOptions", "GrafonPortGetColorConvertOptionsProc", GetColorConvertOptions),
    S("GetMatrix", "GrafonGStatePortGetMatrixProc", GetMatrix),
    S("GetVKTMatrix", "GrafonGStatePortGetVKTMatrixProc", GetMatrix),
    S("SetMatrix", "GrafonGStatePortSetMatrixProc", SetMatrix),
    S("CurrentGStateLevel", "GrafonGStatePortCurrentGStateLevelProc", CurrentGStateLevel),
};
#undef R
#undef S

// The served member of the name, or null.
const Served* ServedMember(const char* member) {
  static const auto* const byName = [] {
    auto* index = new std::unordered_map<std::string_view, const Served*>;
    for (const Served& s : kServed) index->emplace(s.member, &s);
    return index;
  }();
  if (!member) return nullptr;
  auto found = byName->find(member);
  return found == byName->end() ? nullptr : found->second;
}

void* ServedProc(const char* member, const char* procType) {
  const Served* served = ServedMember(member);
  return served && std::strcmp(served->procType, procType) == 0
             ? served->proc
             : reinterpret_cast<void*>(&NotServed);
}

TesselErr Replay(const CallStore::Packed& c, void* method, TesselContainer port) {
  const float* r = c.reals;
  switch (c.shape) {
    case Shape::Plain:
      return reinterpret_cast<TesselErr (*)(TesselContainer)>(method)(port);
    case Shape::Reals:
      switch (c.realCount) {
        case 1:
          return reinterpret_cast<TesselErr (*)(TesselContainer, float)>(method)(port, r[0]);
        case 2:
          return reinterpret_cast<TesselErr (*)(TesselContainer, float, float)>(method)(port, r[0],
                                                                                        r[1]);
        case 4:
          return reinterpret_cast<TesselErr (*)(TesselContainer, float, float, float, float)>(
              method)(port, r[0], r[1], r[2], r[3]);
        default:
          return reinterpret_cast<TesselErr (*)(TesselContainer, float, float, float, float, float,
                                                float)>(method)(port, r[0], r[1], r[2], r[3], r[4],
                                                                r[5]);
      }
    case Shape::Matrix:
      return reinterpret_cast<TesselErr (*)(TesselContainer, const float*)>(method)(port, r);
    case Shape::Int:
      return reinterpret_cast<TesselErr (*)(TesselContainer, int32_t)>(method)(port, c.ints[0]);
    case Shape::Object:
      return reinterpret_cast<TesselErr (*)(TesselContainer, TesselContainer)>(method)(port,
                                                                                       c.object);
    case Shape::Transfer:
      return reinterpret_cast<TesselErr (*)(TesselContainer, TesselContainer, TesselContainer,
                                            TesselContainer, TesselContainer)>(method)(
          port, c.Object(0), c.Object(1), c.Object(2), c.Object(3));
    case Shape::Dash:
      return reinterpret_cast<TesselErr (*)(TesselContainer, float, int32_t, const float*)>(method)(
          port, r[0], c.ints[0], c.ints[0] > 0 ? r + 1 : nullptr);
    case Shape::Group:
      return reinterpret_cast<TesselErr (*)(TesselContainer, const float*, TesselContainer, uint8_t,
                                            uint8_t)>(method)(
          port, r, c.object, static_cast<uint8_t>(c.ints[0]), static_cast<uint8_t>(c.ints[1]));
    case Shape::Alpha:
      return reinterpret_cast<TesselErr (*)(TesselContainer, float, uint8_t)>(method)(
          port, r[0], static_cast<uint8_t>(c.ints[0]));
    case Shape::Server: {
      TesselContainer server = c.object;
      if (c.copyOnReplay) {
        if (TesselErr error = CopyConstant(c.object, &server)) return error;
      }
      TesselErr error =
          reinterpret_cast<TesselErr (*)(TesselContainer, TesselContainer, const float*, uint8_t)>(
              method)(port, server, c.hasArray ? r : nullptr, static_cast<uint8_t>(c.ints[0]));
      if (c.copyOnReplay) grafon::Release(server);
      return error;
    }
    case Shape::EndGroup:
      return reinterpret_cast<TesselErr (*)(TesselContainer, intptr_t)>(method)(port, c.Word());
    case Shape::Options:
      // The target answers its option word, not an error.
      reinterpret_cast<intptr_t (*)(TesselContainer, int32_t, int32_t)>(method)(port, c.ints[0],
                                                                                c.ints[1]);
      return nullptr;
    case Shape::Text:
      return reinterpret_cast<TesselErr (*)(TesselContainer, TesselContainer, int32_t,
                                            const float*)>(method)(port, c.object, c.ints[0],
                                                                   c.hasArray ? r : nullptr);
    case Shape::Host:
      break;  // made by the replay loop itself
  }
  return nullptr;
}

// ---- The display-list interface ----

TesselErr NewListPort(TesselContainer* out, TesselContainer over, int32_t flags) {
  if (!out) return grafon::NewError("missing output", 3);
  *out = nullptr;
  if (TesselErr error = grafon::HookError("NewPort")) return error;
  if (!over) return grafon::NewError("display list over no port", 19);
  auto newContainer = BinderProc<TesselNewFullContainerV5Proc>(
      "TesselContainerInterface", "NewFullContainer", "TesselNewFullContainerV5Proc");
  if (!newContainer) return grafon::NewError("no binder", 62);
  auto rec = std::make_unique<ListRec>();
  rec->flags = flags;
  TesselAtom name = TesselStringAtomNew(kListImpl);
  TesselAtom signature = TesselStringAtomNew("GrafonDisplayListPortImpl.v1");
  TesselContainer container = nullptr;
  TesselErr error = newContainer(&container, rec.get(), name, &DeleteRec, signature, 0, 0, 0);
  TesselStringAtomDelete(name);
  TesselStringAtomDelete(signature);
  if (!container) return error ? error : grafon::NewError("out of memory", 4);
  grafon::ReleaseError(error);
  gLiveLists.fetch_add(1, std::memory_order_relaxed);
  Keep(over);
  rec->target = over;
  {
    Lists& l = TheLists();
    std::lock_guard<std::mutex> hold(l.lock);
    l.live[container] = rec.release();
  }
  *out = container;
  return nullptr;
}
uint8_t IsDisplayListPort(TesselContainer c) { return RecOf(c) ? 1 : 0; }
int32_t GetOptions(TesselContainer c) {
  ListRec* rec = RecOf(c);
  return rec ? rec->flags : 0;
}
// An image as alpha (a stencil or soft mask over an image fill) is handed on: the print port
// writes it as a masked image, thresholding a soft mask, where leaving it out would paint the
// image's whole box.
bool IsImageAlphaCall(const CallStore::Packed& c) {
  if (c.Member() != kMSetAlphaServer) return false;
  const grafon::Object* o = grafon::ObjectOf(c.object);
  return o && o->kind == grafon::Kind::Paint && grafon::MadeBy(o, "NewImageServer");
}
// Transparency calls a flattened replay leaves out, so that what it replays paints opaque.
bool IsTransparencyCall(const CallStore::Packed& c) {
  const char* const kinds[] = {kMStartTransparencyGroup, kMEndTransparencyGroup, kMSetAlpha,
                               kMSetAlphaServer,         kMRemoveAlphaServer,    kMSetBlendingMode};
  if (IsImageAlphaCall(c)) return false;
  for (const char* kind : kinds)
    if (c.Member() == kind) return true;
  return false;
}
// What a replay leaves out (skip 1) or has made by proc instead (skip 2), by place in the list.
struct Selection {
  const std::vector<uint8_t>* skip = nullptr;
  GrafonListSubstitute proc = nullptr;
  void* data = nullptr;
};
// The first place from i on, below end, whose call a selection does not leave out (skip 1); end
// when there is none. A small box's replay leaves out long runs of a page's calls, which are
// stepped over eight at a time.
size_t NextKept(const uint8_t* skip, size_t i, size_t end) {
  constexpr uint64_t kAllLeftOut = 0x0101010101010101u;
  while (i + 8 <= end) {
    uint64_t eight;
    std::memcpy(&eight, skip + i, sizeof eight);
    if (eight != kAllLeftOut) break;
    i += 8;
  }
  while (i < end && skip[i] == 1) ++i;
  return i;
}

// Replays the first count calls, each read in place: replaying a list into itself appends to it,
// which moves none of the calls already in it, nor their reals (the store's blocks never move; a
// whole copy of a page's list doubled its memory).
TesselErr ReplayCalls(const CallList& calls, size_t count, PortMethods& methods, bool opaque,
                      const Selection& selection = {}) {
  TesselContainer port = methods.Port();
  const uint8_t* skip = selection.skip ? selection.skip->data() : nullptr;
  const size_t skipped = selection.skip ? selection.skip->size() : 0;
  for (size_t i = 0; i < count && i < calls.size(); ++i) {
    if (i < skipped && skip[i] == 1) {
      i = NextKept(skip, i, std::min(count, skipped)) - 1;
      continue;
    }
    const uint8_t s = i < skipped ? skip[i] : uint8_t{0};
    if (s == 2 && selection.proc) {
      const ReplayingInto replaying(&methods);
      if (TesselErr error = selection.proc(i, port, selection.data)) return error;
      continue;
    }
    const CallStore::Packed c = calls.Read(i);
    if (opaque && IsTransparencyCall(c)) continue;
    if (c.shape == Shape::Host) {
      c.rare->hostProc(port, c.rare->hostData.get());
      continue;
    }
    void* method = methods.Get(c.Member(), c.ProcType());
    if (!method) return grafon::NewError("the port has no such member", 64);
    if (TesselErr error = Replay(c, method, port)) return error;
  }
  return nullptr;
}
// With a clip rectangle (x0, y0, x1, y1) the replay runs inside a saved state clipped to it.
TesselErr ReplayList(ListRec* rec, TesselContainer port, bool opaque, const float* clip = nullptr,
                     const Selection& selection = {}) {
  if (!port) return grafon::NewError("replay into no port", 63);
  if (rec->through) {
    // Its first calls were made as they came: the first error they met stops the rest.
    if (port != rec->through->Port())
      return grafon::NewError("the list passed its calls to another port", 66);
    if (TesselErr error = rec->throughError) {
      rec->throughError = nullptr;
      return error;
    }
  }
  const size_t count = rec->calls.size();
  PortMethods methods(port);
  if (!clip) return ReplayCalls(rec->calls, count, methods, opaque, selection);
  const CallList open = {
      Call{&kNamesOf<kMGSave, kTGSave>, Shape::Plain, {}},
      Call{&kNamesOf<kMNewPath, kTNewPath>, Shape::Plain, {}},
      Call{&kNamesOf<kMRect, kTRect>, Shape::Reals, {clip[0], clip[1], clip[2], clip[3]}},
      Call{&kNamesOf<kMClip, kTClip>, Shape::Plain, {}},
      Call{&kNamesOf<kMNewPath, kTNewPath>, Shape::Plain, {}}};
  const CallList close = {Call{&kNamesOf<kMGRestore, kTGRestore>, Shape::Plain, {}}};
  if (TesselErr error = ReplayCalls(open, open.size(), methods, false)) return error;
  TesselErr error = ReplayCalls(rec->calls, count, methods, opaque, selection);
  TesselErr closing = ReplayCalls(close, close.size(), methods, false);
  if (!error) return closing;
  grafon::ReleaseError(closing);
  return error;
}
TesselErr PlayDisplayList(TesselContainer list, TesselContainer port) {
  ListRec* rec = RecOf(list);
  if (!rec) return NotAList();
  if (TesselErr error = grafon::HookError("PlayDisplayList")) return error;
  return ReplayList(rec, port, false);
}

// ---- Soft-mask servers ----

void DeleteMaskRecord(void* record) { delete static_cast<GrafonSoftMaskRecord*>(record); }

TesselErr NewSoftMaskServer(TesselContainer* out, TesselContainer port, intptr_t matrix,
                            intptr_t bbox, intptr_t value, TesselContainer space, intptr_t backdrop,
                            TesselContainer transfer) {
  if (!out) return grafon::NewError("missing output", 3);
  *out = nullptr;
  if (TesselErr error = grafon::HookError("NewSoftMaskServer")) return error;
  // The backdrop has a value per component of the space; no space (an alpha mask) has none.
  const grafon::Object* found = grafon::ObjectOf(space);
  const grafon::Object* cs = found && found->kind == grafon::Kind::ColorSpace ? found : nullptr;
  auto record = std::make_unique<GrafonSoftMaskRecord>();
  if (const auto* m = reinterpret_cast<const float*>(matrix)) {
    record->hasMatrix = true;
    std::memcpy(record->matrix, m, sizeof record->matrix);
  }
  if (const auto* b = reinterpret_cast<const float*>(bbox)) {
    record->hasBBox = true;
    std::memcpy(record->bbox, b, sizeof record->bbox);
  }
  static std::atomic<uint64_t> serials{0};
  record->serial = serials.fetch_add(1, std::memory_order_relaxed) + 1;
  record->value = value;
  if (const auto* values = reinterpret_cast<const float*>(backdrop)) {
    record->hasBackdrop = true;
    const int32_t components = cs ? cs->info.components : 0;
    const int32_t n = components < 0 ? 0 : components > 32 ? 32 : components;
    record->backdrop.assign(values, values + n);
  }
  TesselContainer made =
      grafon::NewObject(grafon::Kind::Paint, "NewSoftMaskServer", {port, space, transfer});
  if (!made) return grafon::NewError("out of memory", 4);
  grafon::Object& o = *grafon::ObjectOf(made);
  o.info.kind = 7;
  o.client = record.release();
  o.release = &DeleteMaskRecord;
  *out = made;
  return nullptr;
}

#define P(i, m, f) \
  { i, m, reinterpret_cast<void*>(&f) }
const grafon::ProcEntry kListProcs[] = {
    P("GrafonDisplayListPortInterface", "NewPort", NewListPort),
    P("GrafonDisplayListPortInterface", "IsDisplayListPort", IsDisplayListPort),
    P("GrafonDisplayListPortInterface", "GetOptions", GetOptions),
    P("GrafonDisplayListPortInterface", "PlayDisplayList", PlayDisplayList),
    P("GrafonNewPaintInterface", "NewSoftMaskServer", NewSoftMaskServer),
};
#undef P

}  // namespace

namespace grafon {
const ProcEntry* DisplayListProcs(size_t* count) {
  *count = sizeof kListProcs / sizeof kListProcs[0];
  return kListProcs;
}
}  // namespace grafon

bool GrafonDisplayListStart() {
  auto reg = BinderProc<TesselRegisterProcAddressProc>("Tessel", "TesselRegisterProcAddress",
                                                       "TesselRegisterProcAddress");
  if (!reg) return false;
  for (const auto& set :
       {GrafonMethodSet(GrafonMethodSetId::Port), GrafonMethodSet(GrafonMethodSetId::GStatePort)})
    for (uint32_t i = 0; i < set.count; ++i)
      if (!reg(kListImpl, set.members[i].member, set.members[i].procType,
               ServedProc(set.members[i].member, set.members[i].procType)))
        return false;
  return true;
}

void GrafonDisplayListStop() {
  if (auto unreg = BinderProc<TesselUnregisterInterfaceProc>("Tessel", "TesselUnregisterInterface",
                                                             "TesselUnregisterInterface"))
    unreg(kListImpl);
}

TesselErr GrafonDisplayListNew(TesselContainer over, int32_t flags, TesselContainer* out) {
  return NewListPort(out, over, flags);
}

TesselErr GrafonDisplayListReplay(TesselContainer list, TesselContainer port, bool opaque,
                                  const float* clip) {
  ListRec* rec = RecOf(list);
  return rec ? ReplayList(rec, port, opaque, clip) : NotAList();
}

bool GrafonDisplayListAddHostCall(TesselContainer list, const char* name, GrafonListHostProc proc,
                                  void* data, GrafonListHostFree freeData) {
  ListRec* rec = RecOf(list);
  if (!rec || !proc) return false;
  Call call{nullptr, Shape::Host};
  call.RareFields().hostName = name;
  call.RareFields().hostProc = proc;
  call.RareFields().hostData = std::shared_ptr<void>(data, [freeData](void* d) {
    if (freeData) freeData(d);
  });
  Record(rec, std::move(call));
  return true;
}

size_t GrafonListCalls::size() const {
  return calls_ ? static_cast<const CallList*>(calls_)->size() : 0;
}

GrafonListCallView GrafonListCalls::operator[](size_t i) const {
  const CallStore::Packed c = static_cast<const CallList*>(calls_)->Read(i);
  GrafonListCallView v;
  v.member = c.Member();
  v.reals = c.reals;
  v.realCount = c.realCount;
  v.ints[0] = c.ints[0];
  v.ints[1] = c.ints[1];
  for (size_t k = 0; k < 4; ++k) v.objects[k] = c.Object(k);
  v.hasArray = c.hasArray;
  v.host = c.shape == Shape::Host;
  return v;
}

const char* GrafonListCalls::Member(size_t i) const {
  return static_cast<const CallList*>(calls_)->Read(i).Member();
}

bool GrafonListCalls::Host(size_t i) const {
  return static_cast<const CallList*>(calls_)->Read(i).shape == Shape::Host;
}

GrafonListCalls GrafonDisplayListCalls(TesselContainer list) {
  GrafonListCalls calls;
  if (const ListRec* rec = RecOf(list)) calls.calls_ = &rec->calls;
  return calls;
}

TesselErr GrafonDisplayListReplaySome(TesselContainer list, TesselContainer port, bool opaque,
                                      const std::vector<uint8_t>& skip) {
  return GrafonDisplayListReplaySome(list, port, opaque, skip, nullptr, nullptr);
}

TesselErr GrafonDisplayListReplaySome(TesselContainer list, TesselContainer port, bool opaque,
                                      const std::vector<uint8_t>& skip,
                                      GrafonListSubstitute instead, void* data) {
  ListRec* rec = RecOf(list);
  if (!rec) return NotAList();
  // Without a substitute a call marked 2 is left out like one marked 1.
  std::vector<uint8_t> leaveOut;
  if (!instead) {
    leaveOut.reserve(skip.size());
    for (uint8_t s : skip) leaveOut.push_back(s ? 1 : 0);
  }
  return ReplayList(rec, port, opaque, nullptr,
                    Selection{instead ? &skip : &leaveOut, instead, data});
}

TesselErr GrafonPortSendText(TesselContainer port, const char* member, TesselContainer text,
                             int32_t flags, const float* matrix) {
  const Names* names = std::strcmp(member, "Show") == 0       ? &kNamesOf<kMShow, kTShow>
                       : std::strcmp(member, "TextClip") == 0 ? &kNamesOf<kMTextClip, kTTextClip>
                                                              : nullptr;
  if (!names) return grafon::NewError("the port has no such member", 64);
  Call call{names, Shape::Text};
  call.object = text;
  call.ints[0] = flags;
  if (matrix) {
    call.reals.assign(matrix, matrix + 6);
    call.hasArray = true;
  }
  void* method = grafon::ObjectMethod(port, call.Member(), call.ProcType());
  if (!method) return grafon::NewError("the port has no such member", 64);
  return Replay(PackedOf(call), method, port);
}

TesselErr GrafonPortSend(TesselContainer port, const char* member, std::vector<float> reals,
                         TesselContainer object) {
  const Served* served = ServedMember(member);
  if (!served) return grafon::NewError("the port has no such member", 64);
  Shape shape = Shape::Plain;
  const Names names{served->member, served->procType};
  Call call{&names, shape, Reals(reals)};
  if (std::strcmp(member, "Concat") == 0) {
    call.shape = Shape::Matrix;
  } else if (std::strcmp(member, "SetAlpha") == 0) {
    call.shape = Shape::Alpha;
  } else if (std::strcmp(member, "SetColorServer") == 0 ||
             std::strcmp(member, "SetAlphaServer") == 0) {
    call.shape = Shape::Server;
    call.object = object;
    call.hasArray = call.reals.size() == 6;
  } else if (!call.reals.empty()) {
    call.shape = Shape::Reals;
  }
  if ((call.shape == Shape::Matrix && call.reals.size() != 6) ||
      (call.shape == Shape::Alpha && call.reals.size() != 1) ||
      (call.shape == Shape::Reals && call.reals.size() != 1 && call.reals.size() != 2 &&
       call.reals.size() != 4))
    return grafon::NewError("bad port call", 65);
  void* method = tReplaying && tReplaying->Port() == port
                     ? tReplaying->Get(call.Member(), call.ProcType())
                     : grafon::ObjectMethod(port, call.Member(), call.ProcType());
  if (!method) return grafon::NewError("the port has no such member", 64);
  return Replay(PackedOf(call), method, port);
}

TesselErr GrafonDisplayListPassThrough(TesselContainer list,
                                       std::initializer_list<TesselContainer> alike,
                                       GrafonTakesAlikeProc takesAlike, void* data) {
  ListRec* rec = RecOf(list);
  if (!rec) return NotAList();
  if (rec->through) return nullptr;
  rec->takesAlike = takesAlike;
  rec->takesData = data;
  for (TesselContainer o : alike)
    if (o) {
      Keep(o);
      rec->alike.push_back(o);
    }
  auto methods = std::make_unique<PortMethods>(rec->target);
  TesselErr error = ReplayCalls(rec->calls, rec->calls.size(), *methods, false);
  ReleaseObjects(rec->calls);
  rec->calls.clear();
  rec->keptColors.clear();
  rec->through = std::move(methods);
  rec->throughError = error;
  return nullptr;
}

TesselContainer GrafonDisplayListOver(TesselContainer list) {
  ListRec* rec = RecOf(list);
  return rec ? rec->target : nullptr;
}

int32_t GrafonDisplayListFlags(TesselContainer list) { return GetOptions(list); }

const char* GrafonTestDisplayListTrace(TesselContainer list) {
  ListRec* rec = RecOf(list);
  if (!rec) return "";
  rec->trace.clear();
  for (size_t i = 0; i < rec->calls.size(); ++i) rec->trace += Line(rec->calls[i]);
  return rec->trace.c_str();
}

int32_t GrafonAuditLiveDisplayLists() { return gLiveLists.load(std::memory_order_relaxed); }

const GrafonSoftMaskRecord* GrafonTestSoftMaskRecord(TesselContainer server) {
  const grafon::Object* o = grafon::ObjectOf(server);
  if (!o || o->kind != grafon::Kind::Paint || o->release != &DeleteMaskRecord) return nullptr;
  return static_cast<const GrafonSoftMaskRecord*>(o->client);
}
