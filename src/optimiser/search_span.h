// What a span of steps showed, for the walk in order to take it whole: the steps a worker took in
// a subtree, the records it met, what the progress displays in it would have left on the screen,
// and its log. Shared by the workers (which build a span as they walk), the slots (which keep a
// finished one), the replay of logs and the walk in order (which takes spans).
//
// Invariant: a trace describes the span's steps counted from 1. Its records are in step order
// and none is the run's first; its masks cover the steps after its last record (a record's full
// redraw drops every grey owed); from its ring and snapshots the path of any of the span's last
// kProgressEvery steps can be rebuilt; while LogValid, its log holds every step of the span.
#pragma once
#include <cstdint>
#include <cstring>

#include "data/address_map.h"
#include "data/route_set.h"
#include "optimiser/search_tuning.h"

namespace pelgo {

// The whole path at one step of a span; step 0 is the path the span's first step extends.
struct Snapshot {
  int64_t Step;
  int16_t Depth;
  PointId Path[kMaxPosition + 1];
};

// A record met in a span: its step, the order and its lengths from the depot.
struct CarriedRecord {
  int64_t Step;
  PointId Path[kMaxPosition + 1];
  int32_t Cum[kMaxPosition + 1];
};

// What decides a walk's cuts besides its path: the length to beat and the lengths of the last
// record (the prefix test compares with those).
struct RecordView {
  int32_t Length;
  const int32_t* Best;  // by depth 1..N
};
struct RecordState {
  int32_t LengthToBeat;
  int32_t BestCum[kMaxPosition + 1];
  RecordView View() const { return {LengthToBeat, BestCum}; }
  void Set(RecordView v, int n) {
    LengthToBeat = v.Length;
    std::memcpy(BestCum, v.Best, sizeof(int32_t) * (n + 1));
  }
};
// Two walks with the same record state take the same steps.
inline bool SameRecordState(RecordView a, RecordView b, int n) {
  return a.Length == b.Length && std::memcmp(a.Best + 1, b.Best + 1, sizeof(int32_t) * n) == 0;
}

// A record a worker met, with the record state it was met in.
struct MetRecord {
  bool Valid;
  PointId Path[kMaxPosition + 1];
  int32_t Cum[kMaxPosition + 1];
  RecordState Found;
  // The record state that this record gives a walk after it.
  RecordView Gives(int n) const { return {Cum[n], Cum}; }
};

// The steps of a span, each as its node (depth << 7 | newest address) and the value its cut
// compared with the length to beat (path length plus bound). With a lower length to beat, the
// span's steps are those of the log whose node and ancestors stay below it.
template <int N>
struct StepLog {
  static constexpr int kSize = N;
  uint16_t Node[N];
  int32_t Test[N];
};

struct SubtreeTrace {
  int RecordCount;
  CarriedRecord Records[kMaxCarried];
  // The segments a * kPointCount + b of the progress path that were on it at steps after the last
  // record, in the order first met, each with the residues mod kProgressEvery of those steps; Slot
  // gives each key's place in that list plus one, 0 for a key not in it. The list is read in
  // order by the walk that takes the span, from another thread's cache.
  int TouchedCount;
  uint16_t Touched[kSegmentKeys];
  uint32_t TouchedMask[kSegmentKeys];
  uint16_t Slot[kSegmentKeys];
  uint16_t Ring[kRingSize];  // by step mod kRingSize: the step's node
  Snapshot Snapshots[2];     // no further behind any of the last 20 steps than the ring reaches
  bool LogValid;             // the log holds every step so far (up to its size)
};

// A span as the walk in order takes it.
struct SpanView {
  int64_t Steps;
  const SubtreeTrace* Trace;
};

constexpr uint32_t kAllResidues = (1u << kProgressEvery) - 1;

// Residues mod kProgressEvery `m`, of steps `shift` (0..kProgressEvery - 1) later.
inline uint32_t ShiftResidues(uint32_t m, int shift) {
  return ((m << shift) | (m >> (kProgressEvery - shift))) & kAllResidues;
}

// The residues mod kProgressEvery of the steps a..b.
inline uint32_t IntervalMask(int64_t a, int64_t b) {
  int64_t length = b - a + 1;
  if (length >= kProgressEvery) return kAllResidues;
  return ShiftResidues((1u << length) - 1, static_cast<int>(a % kProgressEvery));
}

inline uint16_t SegmentKey(PointId a, PointId b) {
  return static_cast<uint16_t>(a * kPointCount + b);
}

inline uint16_t NodeOf(int depth, PointId newest) {
  return static_cast<uint16_t>(depth << 7 | newest);
}

static_assert(kSegmentKeys < UINT16_MAX, "a segment's place in the list fits a Slot");

// Segment `key` was on the path at the steps whose residues are set in `mask` (not 0).
inline void NoteSegmentMask(SubtreeTrace& t, int key, uint32_t mask) {
  int i = t.Slot[key];
  if (i == 0) {
    i = ++t.TouchedCount;
    t.Slot[key] = static_cast<uint16_t>(i);
    t.Touched[i - 1] = static_cast<uint16_t>(key);
    t.TouchedMask[i - 1] = 0;
  }
  t.TouchedMask[i - 1] |= mask;
}

// Segment `key` was on the path at steps from..to after the last record.
inline void NoteSegment(SubtreeTrace& t, int key, int64_t from, int64_t to) {
  if (from > to) return;
  NoteSegmentMask(t, key, IntervalMask(from, to));
}

inline void ClearSegments(SubtreeTrace& t) {
  for (int i = 0; i < t.TouchedCount; ++i) t.Slot[t.Touched[i]] = 0;
  t.TouchedCount = 0;
}

// Keeps path[0..depth] at step `step` when the older snapshot is due.
inline void TakeSnapshot(SubtreeTrace& t, int64_t step, const PointId* path, int depth) {
  const int older = t.Snapshots[0].Step < t.Snapshots[1].Step ? 0 : 1;
  if (step - t.Snapshots[1 - older].Step >= kSnapshotEvery) {
    Snapshot& snap = t.Snapshots[older];
    snap.Step = step;
    snap.Depth = static_cast<int16_t>(depth);
    std::memcpy(snap.Path, path, sizeof(PointId) * (depth + 1));
  }
}

// A subtree rooted at depth `root` starts with one snapshot, its parent path path[0..root - 1] at
// step 0.
inline void StartSnapshots(SubtreeTrace& t, const PointId* path, int root) {
  Snapshot& start = t.Snapshots[0];
  start.Step = 0;
  start.Depth = static_cast<int16_t>(root - 1);
  std::memcpy(start.Path, path, sizeof(PointId) * root);
  t.Snapshots[1].Step = -1;
}

// The path with which step `step` (one of the last 20 of the span) was entered; returns its depth.
inline int PathAt(const SpanView& v, int64_t step, PointId* path) {
  const Snapshot& a = v.Trace->Snapshots[0];
  const Snapshot& b = v.Trace->Snapshots[1];
  const Snapshot& snap = a.Step > step ? b : b.Step > step ? a : a.Step > b.Step ? a : b;
  int depth = snap.Depth;
  std::memcpy(path, snap.Path, sizeof(PointId) * (depth + 1));
  for (int64_t s = snap.Step + 1; s <= step; ++s) {
    uint16_t e = v.Trace->Ring[s & (kRingSize - 1)];
    depth = e >> 7;
    path[depth] = static_cast<PointId>(e & 127);
  }
  return depth;
}

// Whether a trace's log holds every one of its `steps` steps.
template <int N>
inline bool LogHolds(const SubtreeTrace& t, const StepLog<N>&, int64_t steps) {
  return t.LogValid && steps <= N;
}

}  // namespace pelgo
