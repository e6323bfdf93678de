// Points of a page and the nearest of them to a position: a two-dimensional k-d tree whose cells
// hold up to eight points. Used to find the structure element nearest to a point of a page; a
// set is a per-page cache entry, so it is built once per page.
#pragma once

#include <memory>
#include <vector>

#include "imaging/per_page_cache.h"
#include "support/core/as_fixed.h"

class CPointData : public LarkStdBase {
 public:
  CPointData(ASFixed x, ASFixed y);
  ASFixed FixedX() const { return fx_; }
  ASFixed FixedY() const { return fy_; }
  double X() const { return x_; }
  double Y() const { return y_; }

 private:
  ASFixed fx_, fy_;
  double x_, y_;
};

// A client's point: its free procedure gets the client data when the point goes.
using CPDPointDataFreeProc = void (*)(void* clientData);
struct CPDPointDataRec {
  ASFixed x, y;
  CPDPointDataFreeProc freeProc;
  void* clientData;
};

class CPDPointData : public CPointData {
 public:
  explicit CPDPointData(const CPDPointDataRec& rec);
  ~CPDPointData() override;
  const CPDPointDataRec& Record() const { return rec_; }

 private:
  CPDPointDataRec rec_;
};

class CPointDataSet : public CPerPageCache::CCachedData {
 public:
  class CKDTreeNode : public LarkStdBase {
   public:
    explicit CKDTreeNode(const ASFixedRect& bounds);
    virtual bool IsCell() const = 0;
    const ASFixedRect& Bounds() const { return bounds_; }
    double CentreX() const { return cx_; }
    double CentreY() const { return cy_; }

   private:
    ASFixedRect bounds_;
    double cx_, cy_;
  };
  class CKDTreeInternalNode;
  class CKDTreeCellNode;

  CPointDataSet();
  ~CPointDataSet() override;

  // Takes ownership of every point, also when building fails. At least one point, else
  // 0x40000003.
  void Build(std::vector<const CPointData*> points);
  // The nearest point; 0x40000001 for an empty or unbuilt set.
  const CPointData* FindNearest(ASFixed x, ASFixed y) const;

 private:
  std::vector<const CPointData*> points_;
  std::unique_ptr<CKDTreeNode> root_;
};

// "CoreTool" operations: a set of count client points (one point each, in array order), and the
// client record of the point nearest to (x, y).
CPointDataSet* CPointDataSetNew(ASInt32 count, const CPDPointDataRec* records);
void CPointDataSetFindNearestData(CPointDataSet* set, ASFixed x, ASFixed y, CPDPointDataRec* out);
