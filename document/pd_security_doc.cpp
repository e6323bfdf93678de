// A document's security: its current and new handler with their data, the trial of handlers and
// the authorisation at open, changes of security for the next save, the switch after a save and
// the questions the handler answers.
#include <cstring>
#include <utility>
#include <vector>

#include "cos/cos_crypt.h"
#include "document/pd_security.h"
#include "frame/core/core_globals.h"

namespace {

// Opening an encrypted document is a trial: handlers are installed one after another until one
// grants the open operation and sets up the crypt filters, and then its key goes to the Cos
// document. The document holds two pairs of handler and data, the current pair for the file as
// read and the new pair for the next save. Both pairs may share one data pointer, so code that
// frees data compares the two first. Changes go to the new pair, and the switch after a save
// copies it over the current one. Handler procedures are optional, so a slot is tested before it
// is called.
ASAtom Atom(const char* name) { return ASAtomFromString(name); }

// The document's handler fields are untyped and hold a registry entry, not the handler record that
// the entry points to.
PDSecurityHandlerEntryRec* Entry(void* field) {
  return static_cast<PDSecurityHandlerEntryRec*>(field);
}
PDSecurityHandlerRec* Handler(void* field) { return field ? Entry(field)->handler : nullptr; }

// Data must go back to the handler that made it, so the caller passes the handler paired with that
// data. ASFree serves handlers that have no procedure for it.
void FreeData(PDDoc doc, PDSecurityHandlerRec* handler, void* data) {
  if (!data) return;
  if (PD_SEC_SLOT(handler, freeSecurityData))
    handler->freeSecurityData(doc, data);
  else
    ASFree(data);
}

// Sets one of the two data fields, freeing what it held unless the other field holds it too.
void ReplaceData(PDDoc doc, bool current, void* data) {
  void*& field = current ? doc->securityData : doc->newSecurityData;
  void* other = current ? doc->newSecurityData : doc->securityData;
  // The handler field on the same side must still name the maker of the old data, so callers
  // change that field only after this call.
  void* handlerField = current ? doc->securityHandler : doc->newSecurityHandler;
  void* old = std::exchange(field, data);
  // When both fields hold the same block, clearing one side frees nothing; clearing the other side
  // afterwards frees the block once.
  if (old && old != other && old != data) FreeData(doc, Handler(handlerField), old);
}

bool Granted(PDDoc doc, ASInt32 type, ASInt32 op, void* data) {
  return PDDocPermRequest(doc, type, op, data) == kPermGranted;
}

// A missing or non-integer V counts as version 0, which the range checks let through.
ASInt32 EncryptVersion(CosObj encrypt) {
  const CosObj v = CosDictGet(encrypt, Atom("V"));
  return CosObjGetType(v) == CosInteger ? CosIntegerValue(v) : 0;
}

// The data handlers made while the open tried them, by handler name.
class TrialList {
 public:
  explicit TrialList(PDDoc doc) : doc_(doc) {}
  ~TrialList() { FreeAll(); }
  TrialList(const TrialList&) = delete;
  TrialList& operator=(const TrialList&) = delete;

  // The list takes over the data. It keeps one entry for a handler name, so new data for a known
  // name replaces and frees the old.
  void Remember(PDSecurityHandlerEntryRec* entry, void* data) {
    for (Trial& t : trials_) {
      if (t.entry->name != entry->name) continue;
      if (t.data != data) FreeData(doc_, t.entry->handler, std::exchange(t.data, data));
      return;
    }
    // Null data is recorded too. Take then reports success with null, and Install does not ask
    // that handler a second time.
    trials_.push_back({entry, data});
  }
  // Takes the data remembered for the handler's name out of the list; false when none.
  bool Take(ASAtom name, void** data) {
    for (auto it = trials_.begin(); it != trials_.end(); ++it) {
      if (it->entry->name != name) continue;
      *data = it->data;
      // Erasing the entry passes ownership to the caller; if it stayed, FreeAll would free data
      // that the document is using.
      trials_.erase(it);
      return true;
    }
    return false;
  }
  void FreeAll() {
    std::vector<Trial> trials;
    trials.swap(trials_);
    // Each release is caught by itself, so a handler that raises cannot keep the others from being
    // freed or let an exception out of the destructor.
    for (const Trial& t : trials) ASCatchToCode([&] { FreeData(doc_, t.entry->handler, t.data); });
  }

 private:
  struct Trial {
    PDSecurityHandlerEntryRec* entry;
    void* data;
  };
  PDDoc doc_;
  std::vector<Trial> trials_;
};

// Moves the document from its installed handler to entry, on both sides at once. The old handler's
// data goes into the trial list instead of being freed; a null entry leaves the document without a
// handler.
void Install(TrialList& trials, PDDoc doc, PDSecurityHandlerEntryRec* entry) {
  if (doc->newSecurityHandler) {
    void* data = doc->newSecurityData;
    // Only the new side's data is remembered, so differing current data is freed here, while its
    // handler field is still in place.
    if (doc->securityData != data) ReplaceData(doc, true, nullptr);
    doc->securityData = doc->newSecurityData = nullptr;
    trials.Remember(Entry(doc->newSecurityHandler), data);
  }
  doc->securityHandler = doc->newSecurityHandler = entry;
  void* data = nullptr;
  // Data from an earlier trial is used again. If the named handler fails, its data goes into the
  // list, and when PDDocAuthorize installs that handler again Take returns the same data, so the
  // dictionary is not read twice.
  if (entry && !trials.Take(entry->name, &data) &&
      PD_SEC_SLOT(entry->handler, newSecurityDataFromEncryptDict))
    data = entry->handler->newSecurityDataFromEncryptDict(doc, CosDocGetEncryptDict(doc->cosDoc));
  doc->securityData = doc->newSecurityData = data;
  // Permissions worked out under the previous handler say nothing about this one, so they are
  // cleared with each change.
  doc->permMask = 0;
  PermCacheReset(doc, 1);
}

// A handler passes only if it grants open without authorisation data and the crypt filters can be
// set up. On failure the document is left without a handler, but the data stays in the trial list.
bool Try(TrialList& trials, PDDoc doc, PDSecurityHandlerEntryRec* entry) {
  Install(trials, doc, entry);
  if (Granted(doc, kPermObjDocument, kPermOpOpen, nullptr) &&
      PDDocSetupCryptFilters(doc, CosDocGetEncryptDict(doc->cosDoc), 1, 0))
    return true;
  Install(trials, doc, nullptr);
  return false;
}

// A handler without a claim procedure claims nothing, so it can be reached only by being named in
// the encryption dictionary.
bool Claims(PDDoc doc, PDSecurityHandlerEntryRec* entry) {
  PDSecurityHandlerRec* h = entry->handler;
  return PD_SEC_SLOT(h, claimEncryptDict) &&
         h->claimEncryptDict(doc, CosDocGetEncryptDict(doc->cosDoc));
}

template <class Visit>
bool WalkRegistry(Visit visit) {
  ASThreadContext* context = ASGetThreadContext();
  SecurityThreadState* state = context ? context->security : nullptr;
  if (!state) return false;
  // The list is a ring with the head as its end mark, so reaching the head again ends the walk.
  // The first visit that returns true stops it.
  for (ASDLListNode* node = state->head.next; node && node != &state->head; node = node->next)
    if (visit(reinterpret_cast<PDSecurityHandlerEntryRec*>(node))) return true;
  return false;
}

// The handler in skip has already had its trial. With a null skip, each handler that claims the
// dictionary gets a turn until one passes.
bool TryOthers(TrialList& trials, PDDoc doc, PDSecurityHandlerEntryRec* skip) {
  return WalkRegistry([&](PDSecurityHandlerEntryRec* entry) {
    return entry != skip && Claims(doc, entry) && Try(trials, doc, entry);
  });
}

// Installs the first handler that claims the dictionary without testing whether it opens the
// document, so that the authorisation procedure has a handler to work with.
bool Claim(TrialList& trials, PDDoc doc) {
  return WalkRegistry([&](PDSecurityHandlerEntryRec* entry) {
    if (!Claims(doc, entry)) return false;
    Install(trials, doc, entry);
    return true;
  });
}

// A key handed out by a handler, freed its way (or wiped and freed) when it goes.
class HandlerKey {
 public:
  HandlerKey(PDDoc doc, PDSecurityHandlerRec* handler) : doc_(doc), handler_(handler) {}
  ~HandlerKey() { Free(); }
  HandlerKey(const HandlerKey&) = delete;
  HandlerKey& operator=(const HandlerKey&) = delete;
  void Free() {
    if (!key) return;
    if (PD_SEC_SLOT(handler_, freeDocKey)) {
      handler_->freeDocKey(doc_, key);
    } else {
      // explicit_bzero is used because a plain memset just before a free may be optimised away,
      // leaving key bytes in released memory.
      if (length > 0) explicit_bzero(key, static_cast<size_t>(length));
      ASFree(key);
    }
    // Clearing the pointer turns a second Free, such as the one in the destructor, into a no-op.
    key = nullptr;
    length = 0;
  }
  ASUns8* key = nullptr;
  ASInt32 length = 0;

 private:
  PDDoc doc_;
  PDSecurityHandlerRec* handler_;
};

// The length limit applies from version 2 up; for versions 0 and 1 only the version itself is
// checked.
void CheckKeyVersion(ASInt32 version, ASInt32 length) {
  if (version > CosCryptMaxVersion() || version < 0) ASRaise(kPDErrCannotDecrypt);
  if (version > 1 && length > CosCryptVersionMaxKeyLength(version)) ASRaise(kPDErrCannotDecrypt);
}

void GiveKeyToCosDoc(PDDoc doc, CosObj encrypt) {
  PDSecurityHandlerRec* h = Handler(doc->securityHandler);
  if (!h) return;
  HandlerKey key(doc, h);
  ASInt32 version = 0;
  // The newer procedure reports the version along with the key. The older one gives only the key,
  // so the version is read from V. A handler with neither leaves the Cos document without a key.
  if (PD_SEC_SLOT(h, getDocKeyAndMethod)) {
    h->getDocKeyAndMethod(doc, &key.key, &key.length, &version);
  } else if (PD_SEC_SLOT(h, getDocKey)) {
    h->getDocKey(doc, &key.key, &key.length);
    version = EncryptVersion(encrypt);
  } else {
    return;
  }
  if (key.length < 0) key.length = 0;
  // This may raise; the key holder's destructor still releases the key then.
  CheckKeyVersion(version, key.length);
  CosDocSetCryptKeyAndRoot(doc->cosDoc, version, key.key, key.length);
  if (PD_SEC_SLOT(h, getDocKeyAndMethod) && PD_SEC_SLOT(h, getHandlerInfo)) {
    ASThreadContext* context = ASGetThreadContext();
    const CosSecurityHandlerInfo* info = h->getHandlerInfo(context ? context->security : nullptr);
    // The number is when this thread's library started; a thread without the core has none.
    ASUns32 started = 0;
    ASCatchToCode([&] { started = CoreGetStartTime(); });
    CosDocSetSecurityHandlerInfo(doc->cosDoc, info, started);
  }
}

void ReadPermsEntries(PDDoc doc, CosObj root) {
  const CosObj perms = CosDictGet(root, Atom("Perms"));
  if (CosObjGetType(perms) == CosNull) return;
  if (CosObjGetType(perms) != CosDict) ASRaise(CosError(kCosErrExpectedDict));
  // The enumeration callback is a plain function pointer and cannot capture, so this struct
  // carries the document in and the first error out.
  struct Walk {
    PDDoc doc;
    ASErrorCode code;
  } walk{doc, 0};
  CosObjEnum(
      perms,
      [](CosObj key, CosObj value, void* data) -> ASBool {
        auto* w = static_cast<Walk*>(data);
        // Errors are caught inside the callback so that they do not unwind through CosObjEnum. The
        // code is kept, the walk is stopped with 0, and the error is raised again afterwards.
        const ASErrorCode code = ASCatchToCode([&] {
          if (CosObjGetType(key) != CosName) ASRaise(CosError(kCosErrExpectedName));
          PDDocAddPermEntry(w->doc, CosNameValue(key), value);
        });
        // An entry whose permission handler is not available is passed over, and the walk goes on
        // to the next one.
        if (code == 0 || code == kPDErrPermHandlerUnavailable) return 1;
        w->code = code;
        return 0;
      },
      &walk);
  if (walk.code) ASRaise(walk.code);
}

void AddXFAEntry(PDDoc doc, CosObj root) {
  const CosObj form = CosDictGet(root, Atom("AcroForm"));
  if (CosObjGetType(form) != CosDict) return;
  const CosType xfa = CosObjGetType(CosDictGet(form, Atom("XFA")));
  if (xfa != CosStream && xfa != CosArray) return;
  const ASAtom name = Atom("XFAPDPermHandler");
  const ASErrorCode code =
      ASCatchToCode([&] { PDDocAddPermEntry(doc, name, CosNewDict(doc->cosDoc, 0)); });
  // Without that handler on this thread there is nothing to add.
  if (code == kPDErrPermHandlerUnavailable) return;
  // An entry that was already added counts as success, so the done call below is still made for
  // it.
  if (code && code != kPDErrPermHandlerAlreadyAdded) ASRaise(code);
  PDDocPermEntryDone(doc, name);
}

// The old-style check of change security when the handler has no permission procedure.
bool OldStyleSecureGranted(PDDoc doc, PDSecurityHandlerRec* h, void* authData) {
  return PermRequestThroughHandler(doc, kPermObjDocument, kPermOpSecure, h, 1, authData) ==
         kPermGranted;
}

// Whether the current handler lets the document's security change for authData.
bool CurrentHandlerAllowsChange(PDDoc doc, void* authData) {
  PDSecurityHandlerEntryRec* current = Entry(doc->securityHandler);
  // A document without a handler has nobody to ask, so the change is allowed.
  if (!current) return true;
  PDSecurityHandlerRec* h = current->handler;
  // An entry that has left the registry, or whose record changed since registration, cannot vouch
  // for the change.
  if (!PDSecurityHandlerIntact(current)) return false;
  if (!Granted(doc, kPermObjDocument, kPermOpSecure, authData)) return false;
  if (PD_SEC_SLOT(h, requestPermission)) {
    if (h->requestPermission(doc, kPermObjDocument, kPermOpSecure, authData) == kPermGranted)
      return true;
    // A refusal by the handler's own procedure is final, except for "Standard" asked without
    // authData, where the document's answer decides.
    return current->name == Atom("Standard") && !authData &&
           Granted(doc, kPermObjDocument, kPermOpSecure, nullptr);
  }
  if (!PD_SEC_SLOT(h, authorize)) return false;
  return OldStyleSecureGranted(doc, h, authData);
}

// A null name takes security off the next save, and an unknown name raises. The current pair is
// not touched, because the open file still depends on it.
void SetNewHandler(PDDoc doc, ASAtom name, void* authData, bool ask) {
  PDSecurityHandlerEntryRec* entry = nullptr;
  if (name != ASAtomNull) {
    entry = PDFindSecurityHandler(name);
    if (!entry) ASRaise(kPDErrNoSecurityHandler);
  }
  // Choosing the handler already set keeps its data, including settings made since.
  if (entry == Entry(doc->newSecurityHandler)) return;
  // A refusal does not raise. The call returns with the new handler unchanged, so a caller has to
  // read the name back to learn of it.
  if (ask && !CurrentHandlerAllowsChange(doc, authData)) return;
  void* data = nullptr;
  // The null object stands in for the encryption dictionary, so the data does not come from the
  // open file. It is made before the fields change, so a raise here leaves the document as it was.
  if (entry && PD_SEC_SLOT(entry->handler, newSecurityDataFromEncryptDict))
    data = entry->handler->newSecurityDataFromEncryptDict(doc, CosNewNull());
  void* old = doc->newSecurityData;
  PDSecurityHandlerRec* oldHandler = Handler(doc->newSecurityHandler);
  doc->newSecurityData = data;
  doc->newSecurityHandler = entry;
  // The old data is released through the handler saved above, and only if the current side does
  // not share it. After security is taken off an encrypted document, the shared block therefore
  // lives on in securityData until the switch after the save.
  if (old && old != doc->securityData) FreeData(doc, oldHandler, old);
}

}  // namespace

// Opens the document's security, or raises if it cannot be opened. A document without an
// encryption dictionary skips the handlers and goes straight to the permission entries.
void PDDocAuthorize(PDDoc doc, PDDocAuthProc auth, PDDocAuthDataProc authData, void* clientData) {
  CosDocSetCryptProcs(doc->cosDoc, PDDocStringDecryptHook, PDDocStringEncryptHook);
  const CosObj encrypt = CosDocGetEncryptDict(doc->cosDoc);
  if (CosObjGetType(encrypt) == CosDict) {
    const ASInt32 version = EncryptVersion(encrypt);
    if (version > CosCryptMaxVersion() || version < 0) ASRaise(kPDErrCannotDecrypt);
    if (version == 2 || version == 3) {
      const CosObj length = CosDictGet(encrypt, Atom("Length"));
      // Length is in bits and the limit in bytes, so 128 is compared as 16.
      if (CosObjGetType(length) == CosInteger &&
          CosIntegerValue(length) / 8 > CosCryptVersionMaxKeyLength(version))
        ASRaise(kPDErrCannotDecrypt);
    }
    const CosObj filter = CosDictGet(encrypt, Atom("Filter"));
    // A Filter that is missing, not a name or not registered leaves this null, and the handlers
    // that claim the dictionary are tried instead.
    PDSecurityHandlerEntryRec* named =
        CosObjGetType(filter) == CosName ? PDFindSecurityHandler(CosNameValue(filter)) : nullptr;
    bool authNeeded = false;
    {
      // The block ends the list's life before the authorisation procedure runs, which frees the
      // data of rejected handlers. The installed handler's data has been taken out of the list and
      // survives.
      TrialList trials(doc);
      if (named) {
        if (!Try(trials, doc, named) && !TryOthers(trials, doc, named)) {
          // Nothing opened without authorisation, so the named handler goes back in with its
          // remembered data for the procedure to work on.
          Install(trials, doc, named);
          authNeeded = true;
        }
      } else if (!TryOthers(trials, doc, nullptr)) {
        authNeeded = true;
        if (!Claim(trials, doc)) ASRaise(kPDErrNoSecurityHandler);
      }
    }
    if (authNeeded) {
      ASBool answer = 0;
      if (auth)
        answer = auth(doc);
      else if (authData)
        answer = authData(doc, clientData, version);
      else
        ASRaise(kPDErrNeedsAuth);
      // An answer that the handler does not back up opens nothing.
      (void)answer;
      if (!Granted(doc, kPermObjDocument, kPermOpOpen, nullptr)) ASRaise(kPDErrNeedsAuth);
      // From version 4 on the crypt filters are set up here, because Try reaches that step only
      // after open has been granted.
      if (version >= 4 && !PDDocSetupCryptFilters(doc, encrypt, 1, 1)) ASRaise(kPDErrNeedsAuth);
    }
    GiveKeyToCosDoc(doc, encrypt);
  }
  // The root is read after the key has been handed over, since strings and streams reached from it
  // may be encrypted.
  const CosObj root = CosDocGetRoot(doc->cosDoc);
  if (CosObjGetType(root) != CosDict) ASRaise(CosError(kCosErrExpectedDict));
  ReadPermsEntries(doc, root);
  AddXFAEntry(doc, root);
}

ASAtom PDDocGetSecurityHandlerName(PDDoc doc) {
  return doc->securityHandler ? Entry(doc->securityHandler)->name : ASAtomNull;
}

ASAtom PDDocGetNewSecurityHandlerName(PDDoc doc) {
  return doc->newSecurityHandler ? Entry(doc->newSecurityHandler)->name : ASAtomNull;
}

ASUns32 PDDocGetNewSecurityFlags(PDDoc doc) {
  return doc->newSecurityHandler ? Entry(doc->newSecurityHandler)->flags : 0;
}

void PDDocSetSecurityFromCabinet(PDDoc doc, ASAtom name, ASCab cab, ASUns16 current) {
  PDSecurityHandlerEntryRec* entry = PDFindSecurityHandler(name);
  // A handler that is not here cannot be stood in for: the document would lose its security.
  if (!entry) ASRaise(kPDErrNoSecurityHandler);
  // A handler that cannot read a cabinet, or that returns no data from it, leaves the document
  // unchanged.
  if (!PD_SEC_SLOT(entry->handler, securityDataFromCabinet)) return;
  void* data = entry->handler->securityDataFromCabinet(doc, cab);
  if (!data) return;
  // This must come before the handler field is set, because the old data is freed through the
  // handler still named there.
  ReplaceData(doc, current != 0, data);
  (current ? doc->securityHandler : doc->newSecurityHandler) = entry;
}

void PDDocSetNewSecurityHandler(PDDoc doc, ASAtom name, void* authData) {
  SetNewHandler(doc, name, authData, true);
}

void PDDocSetNewSecurityHandlerNoAuth(PDDoc doc, ASAtom name) {
  SetNewHandler(doc, name, nullptr, false);
}

namespace {

// Raises if the user may not change security or if no new handler is set, so callers can use the
// result without a null check.
PDSecurityHandlerRec* CheckedNewHandler(PDDoc doc) {
  PDDocCheckPermOrRaise(doc, kPermObjDocument, kPermOpSecure);
  if (!doc->newSecurityHandler) ASRaise(kPDErrUnsecured);
  return Handler(doc->newSecurityHandler);
}

}  // namespace

// The document does not keep the returned data; the caller holds it until it passes it to
// PDDocSetNewSecurityData.
void* PDDocNewSecurityData(PDDoc doc) {
  PDSecurityHandlerRec* h = CheckedNewHandler(doc);
  if (!PD_SEC_SLOT(h, newSecurityDataFromEncryptDict)) return nullptr;
  return h->newSecurityDataFromEncryptDict(doc, CosNewNull());
}

void PDDocSetNewSecurityData(PDDoc doc, void* data) {
  PDSecurityHandlerRec* h = CheckedNewHandler(doc);
  // Validation runs first, so if it raises the old data stays in place.
  if (PD_SEC_SLOT(h, validateSecurityData)) h->validateSecurityData(doc, data);
  ReplaceData(doc, false, data);
}

void PDDocGetNewSecurityInfo(PDDoc doc, ASUns32* info) {
  if (!info) return;
  PDSecurityHandlerRec* h = Handler(doc->newSecurityHandler);
  // Without a procedure the answer is -4, which is 0xFFFFFFFC: all bits set but the lowest two.
  if (PD_SEC_SLOT(h, getSecurityInfo))
    h->getSecurityInfo(doc, info);
  else
    *info = static_cast<ASUns32>(-4);
}

ASUns32 PDDocGetPermissions(PDDoc doc, ASUns32 requested, void* authData) {
  if (!Granted(doc, kPermObjDocument, kPermOpOpen, authData)) return 0;
  if (PermBitsRequest(doc, requested, 0, authData) == kPermGranted) return requested;
  // If the whole request is not granted, the answer is the low seven bits of what is held, not
  // limited to the requested ones. Held bits of 0xFFFFFFFC give 0x7C.
  return PDDocGetPermBits(doc) & 0x7F;
}

void PDDocKeepCurrentSecurity(PDDoc doc) {
  // Data made only for the next save is freed while newSecurityHandler still names its maker;
  // shared data is left alone.
  if (doc->newSecurityData != doc->securityData) ReplaceData(doc, false, nullptr);
  doc->newSecurityHandler = doc->securityHandler;
  doc->newSecurityData = doc->securityData;
  ASAtom stmF = ASAtomNull, strF = ASAtomNull;
  CosDocGetCryptFilterNames(doc->cosDoc, &stmF, &strF, nullptr, 0);
  CosDocSetCryptFilterNames(doc->cosDoc, stmF, strF, 4, 1);
}

// Works only when both documents have a new handler of the same name and the same record, because
// one handler's data means nothing to another.
ASBool PDDocCopySecurity(PDDoc target, PDDoc source) {
  if (!target || !source || !target->newSecurityHandler || !source->newSecurityHandler)
    return 0;
  PDSecurityHandlerEntryRec* mine = Entry(target->newSecurityHandler);
  PDSecurityHandlerEntryRec* theirs = Entry(source->newSecurityHandler);
  if (mine->name != theirs->name) return 0;
  ASBool copied = 0;
  ASCatchToCode([&] {
    PDSecurityHandlerRec* h = mine->handler;
    if (h != theirs->handler || !PD_SEC_SLOT(h, copySecurityData)) return;
    using CopyProc = ASBool (*)(PDDoc, CosObj, PDDoc, CosObj, void**);
    void* data = nullptr;
    // The slot is cast to the signature it is called with here, which returns the new data through
    // its last argument.
    copied = reinterpret_cast<CopyProc>(h->copySecurityData)(
        target, CosDocGetEncryptDict(target->cosDoc), source,
        CosDocGetEncryptDict(source->cosDoc), &data);
    if (!data) return;
    // The old data goes before the handler field changes. If both sides share a block, the first
    // call only clears the new field and the second frees the block through the current handler.
    ReplaceData(target, false, nullptr);
    ReplaceData(target, true, nullptr);
    target->securityHandler = target->newSecurityHandler;
    target->securityData = target->newSecurityData = data;
  });
  // This is reached after a refusal or a caught error too, so the cached open permission then
  // becomes 0.
  PermCacheSet(target, kPermObjDocument, kPermOpOpen, copied);
  return copied;
}

void PDDocFreeSaveKey(PDDoc doc, PDDocSaveKeyRec* key) {
  if (!key || !key->key) return;
  PDSecurityHandlerRec* h = Handler(doc->newSecurityHandler);
  if (PD_SEC_SLOT(h, freeDocKey)) {
    h->freeDocKey(doc, key->key);
  } else {
    if (key->length > 0) explicit_bzero(key->key, static_cast<size_t>(key->length));
    ASFree(key->key);
  }
  key->key = nullptr;
  key->length = 0;
}

// Call this once the file has been written: from here on the new pair is also the current one, and
// the save key is gone.
void PDDocSecuritySwitchAfterSave(PDDoc doc, PDDocSaveKeyRec* key) {
  PDDocFreeSaveKey(doc, key);
  if (doc->securityData != doc->newSecurityData) {
    void* old = std::exchange(doc->securityData, nullptr);
    // The old data is released while securityHandler still names its maker. If both sides share
    // the data, this step is skipped.
    if (old) FreeData(doc, Handler(doc->securityHandler), old);
  }
  doc->securityHandler = doc->newSecurityHandler;
  doc->securityData = doc->newSecurityData;
  PermCacheReset(doc, 0);
  CosDocCommitCryptFilters(doc->cosDoc);
  // Open is entered as granted without asking the new handler, so the document in use stays open
  // under its new security. It has to follow the reset, which would clear it.
  PermCacheSet(doc, kPermObjDocument, kPermOpOpen, 1);
  auto prime = [&](ASInt32 type) {
    // The narrower question is asked only when all operations together are refused. The answers
    // themselves are not used here.
    if (!Granted(doc, type, kPermOpAll, nullptr)) Granted(doc, type, kPermOpAny, nullptr);
  };
  prime(kPermObjDocument);
  for (ASInt32 type : {2, 4, 3, 5, 7, 8, 6}) prime(type);
  if (doc->withheldPerms) PermBitsGrant(doc, doc->withheldPerms, 0);
}

void PDDocFreeSecurity(PDDoc doc) {
  void* current = std::exchange(doc->securityData, nullptr);
  void* fresh = std::exchange(doc->newSecurityData, nullptr);
  // Both fields are already empty at this point. A shared block fails this test and is freed once,
  // by the next line.
  if (fresh && fresh != current) FreeData(doc, Handler(doc->newSecurityHandler), fresh);
  if (current) FreeData(doc, Handler(doc->securityHandler), current);
  if (doc->cosDoc) CosDocFreeCryptKey(doc->cosDoc);
}

ASBool PDDocAskCryptFilter(PDDoc doc, ASAtom filter, ASInt32 data) {
  (void)data;
  PDSecurityHandlerRec* h = Handler(doc->securityHandler);
  // Without a handler there is nothing to object, so the answer is yes; a handler that lacks the
  // extension procedure answers no.
  if (!h) return 1;
  PDSecurityHandlerExtRec* ext = PD_SEC_SLOT(h, ext) ? h->ext : nullptr;
  if (!PD_SEC_EXT_SLOT(ext, defineCryptFilter)) return 0;
  return ext->defineCryptFilter(doc->cosDoc, filter);
}

// Asks the new handler, so the answer describes the next save. A handler lacking one of the needed
// procedures gives 0.
ASBool PDDocIsMetadataInClear(PDDoc doc) {
  PDSecurityHandlerRec* h = Handler(doc->newSecurityHandler);
  if (!PD_SEC_SLOT(h, requestPermission) || !PD_SEC_SLOT(h, ext) ||
      !PD_SEC_EXT_SLOT(h->ext, defineCryptFilter) || !PD_SEC_SLOT(h, isMetadataEncrypted))
    return 0;
  return h->isMetadataEncrypted(doc) ? 0 : 1;
}

ASBool PDDocIsPermittedByHandler(PDDoc doc, ASInt32 objType, ASInt32 operation, void* data) {
  // No document means permitted, while a document without a handler gives 0, so callers must tell
  // the two apart.
  if (!doc) return 1;
  PDSecurityHandlerRec* h = Handler(doc->securityHandler);
  if (!h) return 0;
  if (PD_SEC_SLOT(h, isPermitted)) return h->isPermitted(doc, objType, operation, data);
  return PermRequestThroughHandler(doc, objType, operation, h, 1, data) == kPermGranted ? 1 : 0;
}
