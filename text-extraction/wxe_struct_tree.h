// Two views of a tagged document's logical structure: the page structure tree (the part of the
// structure tree that owns marked content on one page, its leaves tied to the editing-layer
// containers carrying their MCIDs) and the role map (structure types resolved to the standard
// types with their categories).
#pragma once

#include <map>
#include <memory>
#include <set>
#include <vector>

#include "cos/cos.h"
#include "support/core/as_atoms.h"
#include "support/core/as_fixed.h"
#include "support/core/as_memory.h"

struct _t_PDDoc;
struct _t_PDPage;
struct _t_PDEObject;
struct _t_PDEContent;

enum : ASInt32 { kWXENodeRoot = 0, kWXENodeElement = 1, kWXENodeLeaf = 2 };

class WXEStructElem;

class WXEStructNode : public LarkStdBase {
 public:
  virtual ~WXEStructNode() = default;
  virtual ASAtom GetType() const = 0;
  virtual ASInt32 GetKind() const = 0;
  virtual WXEStructElem* GetParent() const = 0;
  virtual WXEStructNode* GetNextSibling() const = 0;
  virtual WXEStructNode* GetPrevSibling() const = 0;
  virtual void SetParent(WXEStructElem* parent) = 0;
  virtual void SetNextSibling(WXEStructNode* node) = 0;
  virtual void SetPrevSibling(WXEStructNode* node) = 0;
  virtual ASInt32 GetIndex() const = 0;
  virtual const std::vector<WXEStructNode*>* GetKids() const = 0;
  virtual void GetBBox(ASFixedRect* box) = 0;
  virtual void SetIndex(ASInt32 index) = 0;
  virtual void SetType(ASAtom type) = 0;
  virtual CosObj GetCosObj() const = 0;
};

// The root (kind 0) and structure elements (kind 1).
class WXEStructElem : public WXEStructNode {
 public:
  WXEStructElem(ASInt32 kind, ASAtom type, CosObj obj) : kind_(kind), type_(type), obj_(obj) {}
  ~WXEStructElem() override;  // deletes the kids, front to back
  ASAtom GetType() const override { return type_; }
  ASInt32 GetKind() const override { return kind_; }
  WXEStructElem* GetParent() const override { return parent_; }
  WXEStructNode* GetNextSibling() const override { return next_; }
  WXEStructNode* GetPrevSibling() const override { return prev_; }
  void SetParent(WXEStructElem* parent) override { parent_ = parent; }
  void SetNextSibling(WXEStructNode* node) override { next_ = node; }
  void SetPrevSibling(WXEStructNode* node) override { prev_ = node; }
  ASInt32 GetIndex() const override { return index_; }
  const std::vector<WXEStructNode*>* GetKids() const override { return kids_.get(); }
  // The union of the kids' boxes (empty ones skipped).
  void GetBBox(ASFixedRect* box) override;
  void SetIndex(ASInt32 index) override { index_ = index; }
  void SetType(ASAtom type) override { type_ = type; }
  CosObj GetCosObj() const override { return obj_; }

  // Inserts after the kids of an index not above kid's (kids of index -1 go last); takes it.
  void AddKidSorted(WXEStructNode* kid);
  // The first leaf kid with that MCID whose Cos object is the stream.
  class WXEMCC* FindLeaf(ASInt32 mcid, CosObj stream) const;

 private:
  WXEStructElem* parent_ = nullptr;
  WXEStructNode* next_ = nullptr;
  WXEStructNode* prev_ = nullptr;
  ASInt32 kind_;
  ASInt32 index_ = -1;
  std::unique_ptr<std::vector<WXEStructNode*>> kids_;
  ASAtom type_;
  CosObj obj_;
};

// A marked-content reference of the page (or of a form's stream): never has kids.
class WXEMCC : public WXEStructElem {
 public:
  WXEMCC(CosObj stream, ASInt32 mcid)
      : WXEStructElem(kWXENodeLeaf, static_cast<ASAtom>(-1), stream), mcid_(mcid) {}
  // The box of the container's content, made on first request.
  void GetBBox(ASFixedRect* box) override;
  ASInt32 GetMCID() const { return mcid_; }
  _t_PDEObject* GetContainer() const { return container_; }
  void SetContainer(_t_PDEObject* container) { container_ = container; }

 private:
  ASFixedRect box_{0x7FFFFFFF, static_cast<ASFixed>(0x80000000u), static_cast<ASFixed>(0x80000000u),
                   0x7FFFFFFF};
  bool boxMade_ = false;
  ASInt32 mcid_;
  _t_PDEObject* container_ = nullptr;
};

// Builds the structure tree of one page at a time.
class WXEStructBuilder : public LarkStdBase {
 public:
  explicit WXEStructBuilder(_t_PDDoc* doc) : doc_(doc) {}
  ~WXEStructBuilder();
  WXEStructBuilder(const WXEStructBuilder&) = delete;
  WXEStructBuilder& operator=(const WXEStructBuilder&) = delete;
  // The page's tree (the same root again for the same page), null without a StructTreeRoot.
  // Owned by the builder until the next Build or Reset.
  WXEStructElem* Build(_t_PDDoc* doc, _t_PDPage* page);
  void Reset();
  // The nearest form enclosing an element the last build walked, null outside forms.
  _t_PDEObject* ParentOf(_t_PDEObject* element) const;

 private:
  struct Context;
  void ParentTreePass(Context& c, CosObj dict);
  void AddLeaves(Context& c, CosObj element, WXEStructElem* node);
  void WalkContent(Context& c, _t_PDEContent* content, _t_PDEObject* parent);
  void MatchContainer(Context& c, _t_PDEObject* container, ASInt32 mcid);
  void Attach(Context& c, CosObj element, WXEStructElem* node);

  _t_PDPage* page_ = nullptr;
  CosObj stream_{};
  _t_PDDoc* doc_;
  CosObj treeRoot_{};
  std::unique_ptr<WXEStructElem> root_;
  _t_PDEContent* content_ = nullptr;
  std::set<_t_PDEObject*> forms_;
  std::vector<std::unique_ptr<WXEStructElem>> unattached_;
  std::map<_t_PDEObject*, _t_PDEObject*> parents_;
};

// Structure types resolved through the document's RoleMap and the built-in synonyms.
class WXERoleMap : public LarkStdBase {
 public:
  explicit WXERoleMap(_t_PDDoc* doc) { Init(doc); }
  void Init(_t_PDDoc* doc);
  // The standard type of a type (itself when standard); false when there is none.
  bool Classify(ASAtom type, ASAtom* standard) const;
  // 1 grouping, 2 block, 3 inline, 0 other or not a standard type.
  ASInt32 GetCategory(ASAtom standard) const;

 private:
  bool Resolve(ASAtom type, ASAtom* standard) const;
  std::map<ASAtom, ASAtom> resolved_;
  std::map<ASAtom, ASInt32> standard_;
  CosObj roleMap_{};
  bool isDict_ = false;
};

// The vertical scale of a matrix: d (negated for a < 0) when b is 0, c (negated for b >= 0)
// when a is 0, else (ad - bc) / sqrt(a² + b²).
ASFixed WXEMatrixVerticalScale(const ASFixedMatrix& m);
