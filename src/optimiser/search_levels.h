// The working data behind the search's bound and box test, one level per depth of the path,
// shared by the search and its tests. The search visits the same steps, in the same order, as
// the plain rules; what is made cheap is the cost of a step:
// - the set of positions that take part in a level's bounds is fixed for all its candidates.
//   Each position keeps its neighbours sorted by distance for the whole run, and each level
//   keeps, per position, where in that list its two nearest still-present neighbours are. A
//   child level copies its parent's and moves only the positions whose nearest two held the
//   address that left (found by comparing all lanes at once), adjusting the sum by the change;
//   the largest two second distances follow those changes and are recounted over the lanes
//   only when the position that left held one. While the lists fit in 64 bits, a level also
//   keeps per position which entries of its list are still present, so that a moved position's
//   nearest two are the lowest two bits instead of a search along the list. Each candidate's bound
//   then follows from the level's sum and those two.
// - a child level drops its one position from every array in one branch-free pass of blocks;
// - the cuts against the length to beat are decided for all of a level's candidates at once, and
//   the box test, over a compact per-depth array of the off-path coordinates, only for those
//   kept; both give candidates as bits; candidate legs come from a small table by position.
#pragma once
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "data/address_map.h"
#include "optimiser/search.h"
#include "optimiser/search_tuning.h"

namespace pelgo {

// m1/m2 without a neighbour. It never reaches a bound that is used: with a bound to compute, at
// least four positions take part, each with three neighbours.
constexpr int16_t kNoNeighbour = INT16_MAX;
constexpr int16_t kOffPath = INT16_MAX;       // PathDepth of an address not on the path
constexpr PointId kEndAddress = kPointCount;  // ends every neighbour list; never on the path
constexpr int kLanes = 8;
constexpr int kMaxBlocks = (kMaxPosition + kLanes - 1) / kLanes;
constexpr int kWideLanes = 16;
constexpr int kMaxWideBlocks = (kMaxPosition + kWideLanes - 1) / kWideLanes;

// Eight int16 lanes: the box test runs over a level's candidates eight at a time.
typedef int16_t Lanes __attribute__((vector_size(2 * kLanes)));
typedef int16_t WideLanes __attribute__((vector_size(2 * kWideLanes)));

// The positions of StartOrder[1..N] whose address is not on SearchPath[1..D], for one depth D.
// CopyLevel copies it field by field: a field added here is added there too.
struct Level {
  int16_t Count;
  bool BoundReady;  // the bound data below is up to date
  // Positions (increasing) and their coordinates; whole blocks of lanes may be read past Count.
  alignas(32) int16_t Pos[kMaxPosition + kWideLanes];
  alignas(32) int16_t X[kMaxPosition + kWideLanes];
  alignas(32) int16_t Y[kMaxPosition + kWideLanes];
  int16_t GoneIndex;  // index in the parent level of the one position that left; -1 if not so
  int16_t LastPos;    // a position holding the path's last point
  // Bound data by index like Pos, built only when a bound is needed (WantsBounds): each
  // position's two nearest neighbours in the level as indexes into its neighbour list
  // (n1 | n2 << 8) and as addresses, and its second distance; the sum of both distances over
  // the level, its largest m2 and the largest m2 once one position holding that is left out.
  alignas(32) int16_t Near[kMaxPosition + kWideLanes];
  alignas(32) PointId Near1Address[kMaxPosition + kWideLanes];
  alignas(32) PointId Near2Address[kMaxPosition + kWideLanes];
  alignas(32) int16_t M2[kMaxPosition + kWideLanes];
  // By position, while every neighbour list fits in 64 bits (Tables.Masked): bit e set where entry
  // e of the position's list is still in the level, so that its two nearest are the two lowest.
  alignas(16) uint64_t Present[kMaxPosition + 2];
  int32_t Sum;
  int16_t TopM2;
  int16_t NextM2;
};

// Copies a level of an N-address run: its candidates with the rest of their last block of lanes,
// and its positions' bits, which is all that is read of it (a whole level is about 2.7 KiB).
inline void CopyLevel(Level& to, const Level& from, int n) {
  const size_t lanes = static_cast<size_t>(from.Count) + kWideLanes;  // Count <= kMaxPosition
  to.Count = from.Count;
  to.BoundReady = from.BoundReady;
  std::memcpy(to.Pos, from.Pos, sizeof(int16_t) * lanes);
  std::memcpy(to.X, from.X, sizeof(int16_t) * lanes);
  std::memcpy(to.Y, from.Y, sizeof(int16_t) * lanes);
  to.GoneIndex = from.GoneIndex;
  to.LastPos = from.LastPos;
  std::memcpy(to.Near, from.Near, sizeof(int16_t) * lanes);
  std::memcpy(to.Near1Address, from.Near1Address, sizeof(PointId) * lanes);
  std::memcpy(to.Near2Address, from.Near2Address, sizeof(PointId) * lanes);
  std::memcpy(to.M2, from.M2, sizeof(int16_t) * lanes);
  std::memcpy(to.Present, from.Present, sizeof(uint64_t) * (n + 2));
  to.Sum = from.Sum;
  to.TopM2 = from.TopM2;
  to.NextM2 = from.NextM2;
}

// The tables of a run's start order, shared by every thread of the run and read-only while it
// lasts; they start a cache line, so that the first ones share none with what a run writes.
struct StartOrderTables {
  int16_t FirstPos[kPointCount];      // first position holding each address, 0 if none
  int16_t NextPos[kMaxPosition + 1];  // next position holding the same address, 0 if none
  // Per position, the other positions' addresses and distances, nearest first, then two
  // entries of kEndAddress at kNoNeighbour; the two nearest in a level never pass them.
  PointId NearAddress[kMaxPosition + 1][kMaxPosition + 1];
  int16_t NearDistance[kMaxPosition + 1][kMaxPosition + 1];
  // The distances between positions 0..N: a small table for the run's candidate legs.
  int16_t PosDistance[kMaxPosition + 1][kMaxPosition + 1];
  // Per address and position, the bits of the entries of the position's neighbour list that hold
  // the address, while every list fits in 64 bits (Masked).
  alignas(16) uint64_t Leave[kPointCount][kMaxPosition + 2];
  bool Masked;
};

alignas(64) inline StartOrderTables Tables;

// Lanes of the box test and the level copies: 16 where the processor has them, else 8. Chosen at
// the first run; tests may set 8 before it. Every thread reads it at every step: it starts a cache
// line, away from what the walk in order writes.
alignas(64) inline int LaneWidth = 0;

// What one thread changes as it walks: its path state (SearchState for the walk in order, a state
// of its own for each worker) and the levels along its path.
struct Walk {
  SearchStateData* S;
  Level Levels[kMaxPosition + 1];
  int16_t PathDepth[kPointCount + 1];  // depth at which each address is on the path
};

// The walk in order.
inline Walk MainWalk{&SearchState, {}, {}};

inline void SortNeighbours(int n) {
  const PointId* order = MainWalk.S->StartOrder;
  for (int p = 1; p <= n; ++p) {
    const int16_t* row = DistanceTable[order[p]];
    PointId* addr = Tables.NearAddress[p];
    int16_t* dist = Tables.NearDistance[p];
    int count = 0;
    for (int q = 1; q <= n; ++q) {
      if (q == p) continue;
      // Insertion keeps equal distances in position order; any order of ties gives the same
      // two smallest values.
      int32_t d = row[order[q]];
      int k = count++;
      for (; k > 0 && dist[k - 1] > d; --k) {
        dist[k] = dist[k - 1];
        addr[k] = addr[k - 1];
      }
      dist[k] = d;
      addr[k] = order[q];
    }
    for (int k = count; k < count + 2; ++k) {
      addr[k] = kEndAddress;
      dist[k] = kNoNeighbour;
    }
  }
}

// A walk with nothing on its path.
inline void ClearPathDepth(Walk& w) {
  for (int16_t& depth : w.PathDepth) depth = kOffPath;
}

// Per-run tables of the start order in SearchState; the walk in order starts with an empty path.
inline void IndexPositions() {
  const SearchStateData& s = SearchState;
  int n = s.AddressCount;
  for (int p = 0; p <= n; ++p) Tables.FirstPos[s.StartOrder[p]] = 0;
  ClearPathDepth(MainWalk);
  for (int p = n; p >= 1; --p) {
    PointId a = s.StartOrder[p];
    Tables.NextPos[p] = Tables.FirstPos[a];
    Tables.FirstPos[a] = static_cast<int16_t>(p);
  }
  SortNeighbours(n);
  // A list holds the n - 1 other positions and two ends.
  Tables.Masked = n + 1 <= 64;
  if (Tables.Masked) {
    for (int a = 0; a < kPointCount; ++a) {
      for (int p = 0; p <= n + 3; ++p) Tables.Leave[a][p] = 0;  // a level's pass reads to n + 3
    }
    for (int p = 1; p <= n; ++p) {
      for (int k = 0; k < n - 1; ++k) Tables.Leave[Tables.NearAddress[p][k]][p] |= uint64_t{1} << k;
    }
  }
  for (int p = 0; p <= n; ++p) {
    for (int q = 0; q <= n; ++q)
      Tables.PosDistance[p][q] = DistanceTable[s.StartOrder[p]][s.StartOrder[q]];
  }
}

// First index from k of position p's neighbour list whose address is in level `depth`.
inline int NextInLevel(const Walk& w, int p, int k, int depth) {
  const PointId* addr = Tables.NearAddress[p];
  while (w.PathDepth[addr[k]] <= depth) ++k;
  return k;
}

// Sets the nearest two of the position at index k from their indexes in its neighbour list;
// returns m1 + m2.
[[gnu::always_inline]] inline int32_t SetNear(Level& level, int k, int p, int n1, int n2) {
  const int16_t* dist = Tables.NearDistance[p];
  const PointId* addr = Tables.NearAddress[p];
  level.Near[k] = static_cast<int16_t>(n1 | n2 << 8);
  level.Near1Address[k] = addr[n1];
  level.Near2Address[k] = addr[n2];
  level.M2[k] = dist[n2];
  return dist[n1] + dist[n2];
}

// The largest m2 of the level and the largest once one position holding it is left out (equal
// to it when two positions hold it): the top two over the lanes, then over the lanes' pairs.
inline void FindTopM2(Level& level) {
  const Lanes index = {0, 1, 2, 3, 4, 5, 6, 7};
  Lanes top = {}, next = {};
  for (int b = 0; b < level.Count; b += kLanes) {
    Lanes m2;
    __builtin_memcpy(&m2, level.M2 + b, sizeof m2);
    m2 &= index < static_cast<int16_t>(level.Count - b);  // lanes past Count hold old values
    Lanes low = top < m2 ? top : m2;
    next = next < low ? low : next;
    top = top < m2 ? m2 : top;
  }
  auto merge = [&top, &next](Lanes other_top, Lanes other_next) {
    Lanes low = top < other_top ? top : other_top;
    Lanes high_next = next < other_next ? other_next : next;
    next = low < high_next ? high_next : low;
    top = top < other_top ? other_top : top;
  };
  merge(__builtin_shufflevector(top, top, 4, 5, 6, 7, 0, 1, 2, 3),
        __builtin_shufflevector(next, next, 4, 5, 6, 7, 0, 1, 2, 3));
  merge(__builtin_shufflevector(top, top, 2, 3, 0, 1, 2, 3, 0, 1),
        __builtin_shufflevector(next, next, 2, 3, 0, 1, 2, 3, 0, 1));
  merge(__builtin_shufflevector(top, top, 1, 0, 1, 0, 1, 0, 1, 0),
        __builtin_shufflevector(next, next, 1, 0, 1, 0, 1, 0, 1, 0));
  level.TopM2 = top[0];
  level.NextM2 = next[0];
}

// Builds the bound data of level `depth` from the neighbour lists alone.
inline void FullLevelBound(Walk& w, int depth) {
  Level& level = w.Levels[depth];
  int32_t sum = 0;
  if (Tables.Masked) {
    const int entries = w.S->AddressCount + 1;
    for (int k = 0; k < level.Count; ++k) {
      int p = level.Pos[k];
      const PointId* addr = Tables.NearAddress[p];
      uint64_t present = 0;
      for (int e = 0; e < entries; ++e)
        present |= static_cast<uint64_t>(w.PathDepth[addr[e]] > depth) << e;
      level.Present[p] = present;
      sum +=
          SetNear(level, k, p, __builtin_ctzll(present), __builtin_ctzll(present & (present - 1)));
    }
  } else {
    for (int k = 0; k < level.Count; ++k) {
      int p = level.Pos[k];
      int n1 = NextInLevel(w, p, 0, depth);
      sum += SetNear(level, k, p, n1, NextInLevel(w, p, n1 + 1, depth));
    }
  }
  level.Sum = sum;
  FindTopM2(level);
}

inline void BuildFirstLevel(Walk& w) {
  const SearchStateData& s = *w.S;
  Level& level = w.Levels[0];
  level.Count = 0;
  for (int p = 1; p <= s.AddressCount; ++p) {
    PointId a = s.StartOrder[p];
    if (s.OnPath[a]) continue;
    level.Pos[level.Count] = static_cast<int16_t>(p);
    level.X[level.Count] = AddressMap.X[a];
    level.Y[level.Count] = AddressMap.Y[a];
    ++level.Count;
  }
  level.BoundReady = false;
  level.GoneIndex = -1;
  level.LastPos = 0;  // the depot
}

// Level `depth` from level depth-1: the positions holding SearchPath[depth] leave.
inline void DeriveLevel(Walk& w, int depth) {
  const Level& parent = w.Levels[depth - 1];
  Level& level = w.Levels[depth];
  PointId gone = w.S->SearchPath[depth];
  const PointId* order = w.S->StartOrder;
  int count = 0;
  for (int k = 0; k < parent.Count; ++k) {
    int16_t p = parent.Pos[k];
    level.Pos[count] = p;
    level.X[count] = parent.X[k];
    level.Y[count] = parent.Y[k];
    count += order[p] != gone;
  }
  level.Count = static_cast<int16_t>(count);
  level.BoundReady = false;
  level.GoneIndex = -1;
  level.LastPos = Tables.FirstPos[gone];
}

// One block of a lane drop: lanes at and past the dropped one take their next lane's value.
template <typename V>
[[gnu::always_inline]] inline void DropBlock(int16_t* dst, const int16_t* src, int b,
                                             const V& shift) {
  V here, next;
  __builtin_memcpy(&here, src + b, sizeof here);
  __builtin_memcpy(&next, src + b + 1, sizeof next);
  V out = shift ? next : here;
  __builtin_memcpy(dst + b, &out, sizeof out);
}

// Copies the given arrays of `parent` but lane `gone` to `level`, in whole blocks: lanes past
// the end may be read and written. The same blocks are copied wherever the lane lies.
template <typename V, auto... Arrays>
[[gnu::always_inline]] inline void DropLanes(Level& level, const Level& parent, int gone) {
  constexpr int kWidth = sizeof(V) / sizeof(int16_t);
  V index = {};
  for (int k = 0; k < kWidth; ++k) index[k] = static_cast<int16_t>(k);
  for (int b = 0; b < parent.Count; b += kWidth) {
    const V shift = index >= static_cast<int16_t>(gone - b);
    (DropBlock(level.*Arrays, parent.*Arrays, b, shift), ...);
  }
}

// Level depth from level depth-1 when the address that left stands once, at index `gone`.
template <typename V>
[[gnu::always_inline]] inline void DeriveLevelWithoutIn(Walk& w, int depth, int gone) {
  const Level& parent = w.Levels[depth - 1];
  Level& level = w.Levels[depth];
  DropLanes<V, &Level::Pos, &Level::X, &Level::Y>(level, parent, gone);
  level.Count = static_cast<int16_t>(parent.Count - 1);
  level.BoundReady = false;
  level.GoneIndex = static_cast<int16_t>(gone);
  level.LastPos = parent.Pos[gone];
}

inline void DeriveLevelWithout(Walk& w, int depth, int gone) {
  DeriveLevelWithoutIn<Lanes>(w, depth, gone);
}

#if defined(__x86_64__) || defined(__i386__)
[[gnu::target("avx2")]] inline void DeriveLevelWithoutWide(Walk& w, int depth, int gone) {
  DeriveLevelWithoutIn<WideLanes>(w, depth, gone);
}
#endif

// Bit k set where lane k of `hit` is all ones.
inline unsigned LaneBits(Lanes hit) {
#if defined(__SSE2__)
  __m128i h = reinterpret_cast<__m128i>(hit);
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(h, h))) & 0xffu;
#else
  unsigned bits = 0;
  for (int k = 0; k < kLanes; ++k) bits |= (hit[k] != 0 ? 1u : 0u) << k;
  return bits;
#endif
}

// Bit k set where lane k of `hit` is all ones, over lanes of any width.
template <typename V>
[[gnu::always_inline]] inline unsigned LaneBitsOf(const V& hit) {
  constexpr int kHalves = sizeof(V) / sizeof(Lanes);
  Lanes halves[kHalves];
  __builtin_memcpy(halves, &hit, sizeof hit);
  unsigned bits = 0;
  for (int h = 0; h < kHalves; ++h) bits |= LaneBits(halves[h]) << (h * kLanes);
  return bits;
}

// The bound data of level `depth` from its parent's when one position left: only the
// positions whose nearest two included the address that left change.
template <bool Masked, typename V>
[[gnu::always_inline]] inline void DeriveLevelBoundIn(Walk& w, int depth) {
  constexpr int kWidth = sizeof(V) / sizeof(int16_t);
  const Level& parent = w.Levels[depth - 1];
  Level& level = w.Levels[depth];
  const int gone = level.GoneIndex;
  const PointId gone_address = w.S->SearchPath[depth];
  DropLanes<V, &Level::Near, &Level::Near1Address, &Level::Near2Address, &Level::M2>(level, parent,
                                                                                     gone);
  int32_t sum = parent.Sum - Tables.NearDistance[parent.Pos[gone]][parent.Near[gone] & 0xff] -
                parent.M2[gone];
  // The largest two m2 (counted with repetition) follow the changes unless the position that
  // left held one of them.
  int32_t top = parent.TopM2;
  int32_t next = parent.NextM2;
  bool recount = parent.M2[gone] >= next;
  if constexpr (Masked) {
    typedef uint64_t Words __attribute__((vector_size(sizeof(V))));
    constexpr int kWords = sizeof(V) / sizeof(uint64_t);
    const int end = w.S->AddressCount + 1;
    const uint64_t* leave = Tables.Leave[gone_address];
    for (int p = 0; p < end; p += kWords) {
      Words have, gone_bits;
      __builtin_memcpy(&have, parent.Present + p, sizeof have);
      __builtin_memcpy(&gone_bits, leave + p, sizeof gone_bits);
      have &= ~gone_bits;
      __builtin_memcpy(level.Present + p, &have, sizeof have);
    }
  }
  const V wanted = V{} + gone_address;
  for (int b = 0; b < level.Count; b += kWidth) {
    V a1, a2;
    __builtin_memcpy(&a1, level.Near1Address + b, sizeof a1);
    __builtin_memcpy(&a2, level.Near2Address + b, sizeof a2);
    const V hit = (a1 == wanted) | (a2 == wanted);
    unsigned bits = LaneBitsOf(hit);
    if (level.Count - b < kWidth) bits &= (1u << (level.Count - b)) - 1;
    for (; bits != 0; bits &= bits - 1) {
      int k = b + __builtin_ctz(bits);
      int p = level.Pos[k];
      const int16_t* dist = Tables.NearDistance[p];
      int n1 = level.Near[k] & 0xff;
      int n2 = level.Near[k] >> 8;
      sum -= dist[n1] + dist[n2];
      int32_t old_m2 = dist[n2];
      if constexpr (Masked) {
        const uint64_t present = level.Present[p];
        n1 = __builtin_ctzll(present);
        n2 = __builtin_ctzll(present & (present - 1));
      } else if (level.Near1Address[k] == gone_address) {
        // Only the entry of the gone address left; the entries between n1 and n2 had left before.
        n1 = n2;
        n2 = NextInLevel(w, p, n1 + 1, depth);
      } else {
        n2 = NextInLevel(w, p, n2 + 1, depth);
      }
      sum += SetNear(level, k, p, n1, n2);
      // The m2 grew from old_m2 to m2: replace one by the other among the largest two.
      int32_t m2 = dist[n2];
      if (old_m2 < next) {
        next = next < m2 ? (top < m2 ? top : m2) : next;
        top = top < m2 ? m2 : top;
      } else if (old_m2 == next) {
        next = top < m2 ? top : m2;
        top = top < m2 ? m2 : top;
      } else {
        top = m2;  // old_m2 was the one largest
      }
    }
  }
  level.Sum = sum;
  if (recount) {
    FindTopM2(level);
  } else {
    level.TopM2 = static_cast<int16_t>(top);
    level.NextM2 = static_cast<int16_t>(next);
  }
}

// The bound data of levels from..to, each from its parent's.
template <bool Masked, typename V>
[[gnu::always_inline]] inline void DeriveLevelBounds(Walk& w, int from, int to) {
  for (int d = from; d <= to; ++d) {
    DeriveLevelBoundIn<Masked, V>(w, d);
    w.Levels[d].BoundReady = true;
  }
}

#if defined(__x86_64__) || defined(__i386__)
[[gnu::target("avx2")]] inline void DeriveLevelBoundsWide(Walk& w, int from, int to) {
  DeriveLevelBounds<true, WideLanes>(w, from, to);
}

// Level depth from level depth-1 as DeriveLevelWithoutWide, with its bound data when its parent's
// is ready: for a level whose candidates will want bounds, one call instead of two.
[[gnu::target("avx2")]] inline void DeriveLevelWithBoundWide(Walk& w, int depth, int gone) {
  DeriveLevelWithoutIn<WideLanes>(w, depth, gone);
  if (w.Levels[depth - 1].BoundReady) DeriveLevelBounds<true, WideLanes>(w, depth, depth);
}
#endif

inline void DeriveLevelBoundsNarrow(Walk& w, int from, int to) {
  if (Tables.Masked)
    DeriveLevelBounds<true, Lanes>(w, from, to);
  else
    DeriveLevelBounds<false, Lanes>(w, from, to);
}

// The bound data of a level is built the first time a candidate of the level needs a bound,
// from its parent's, which is then ready too.
inline const Level& BoundLevel(Walk& w, int depth) {
  int first = depth;
  while (!w.Levels[first].BoundReady && w.Levels[first].GoneIndex >= 0) --first;
  if (!w.Levels[first].BoundReady) {
    FullLevelBound(w, first);
    w.Levels[first].BoundReady = true;
  }
#if defined(__x86_64__) || defined(__i386__)
  // Sixteen lanes measured faster here only while the lists fit in 64 bits.
  if (Tables.Masked && LaneWidth == kWideLanes) {
    DeriveLevelBoundsWide(w, first + 1, depth);
    return w.Levels[depth];
  }
#endif
  DeriveLevelBoundsNarrow(w, first + 1, depth);
  return w.Levels[depth];
}

// Whether the candidates of level `depth` of an N-address run are cut with the remainder bound
// (only while at least three positions follow them).
inline bool WantsBounds(int depth, int n) {
  return depth + 3 < n;
}

// The remainder bound of the candidate at index k of a level whose bound data is ready: the sum S
// over the level of each position's two nearest distances, less the candidate's own second one
// (the newest address adds only its nearest) and less the largest second distance of the rest,
// halved. The candidate stands once in the start order, as every candidate a run tries does (an
// address that stands twice is always blocked by its twin).
inline int32_t ComputeRemainderBound(const Level& level, int k) {
  int32_t m2 = level.M2[k];
  int32_t largest = m2 == level.TopM2 ? level.NextM2 : level.TopM2;
  return (level.Sum - m2 - largest) / 2;
}

// The indexes of a level's candidates that pass the box test, as bits.
struct FreeSet {
  uint64_t Bits[2];
};
// Two words hold a level's candidates, and the last word's mask shifts by Count - 64, which must
// stay below 64; neighbour-list indexes up to kMaxPosition are packed as n1 | n2 << 8 in 16 bits.
static_assert(kMaxPosition < 128);

// The candidates that no other off-path position blocks, that is, whose closed rectangle with
// the last point (lx, ly) holds no position but their own. Each candidate is a lane, each
// position is tested against all lanes at once.
template <typename V, int Blocks>
[[gnu::always_inline]] inline FreeSet FindFreeIn(const Level& level, int16_t lx, int16_t ly) {
  constexpr int kWidth = sizeof(V) / sizeof(int16_t);
  V lo_x[Blocks], hi_x[Blocks], lo_y[Blocks], hi_y[Blocks], outside[Blocks];
  const V last_x = V{} + lx;
  const V last_y = V{} + ly;
  for (int b = 0; b < Blocks; ++b) {
    V xs, ys;
    __builtin_memcpy(&xs, level.X + b * kWidth, sizeof xs);
    __builtin_memcpy(&ys, level.Y + b * kWidth, sizeof ys);
    lo_x[b] = xs < last_x ? xs : last_x;
    hi_x[b] = xs < last_x ? last_x : xs;
    lo_y[b] = ys < last_y ? ys : last_y;
    hi_y[b] = ys < last_y ? last_y : ys;
    outside[b] = V{};
  }
  int count = level.Count;
  for (int j = 0; j < count; ++j) {
    const V bx = V{} + level.X[j];
    const V by = V{} + level.Y[j];
    // Counting the positions outside takes only strict comparisons.
    for (int b = 0; b < Blocks; ++b) {
      outside[b] -= (lo_x[b] > bx) | (bx > hi_x[b]) | (lo_y[b] > by) | (by > hi_y[b]);
    }
  }
  FreeSet free = {};
  for (int b = 0; b < Blocks; ++b) {
    // Its own position always lies in its rectangle.
    V alone = outside[b] >= static_cast<int16_t>(count - 1);
    Lanes halves[kWidth / kLanes];
    __builtin_memcpy(halves, &alone, sizeof alone);
    for (int h = 0; h < kWidth / kLanes; ++h) {
      int first = b * kWidth + h * kLanes;
      free.Bits[first / 64] |= static_cast<uint64_t>(LaneBits(halves[h])) << (first % 64);
    }
  }
  // Lanes past Count hold old values.
  free.Bits[0] &= count >= 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
  free.Bits[1] &= count <= 64 ? 0 : (uint64_t{1} << (count - 64)) - 1;
  return free;
}

using FreeFinder = FreeSet (*)(const Level&, int16_t, int16_t);

template <int Blocks>
inline FreeSet FindFreeNarrow(const Level& level, int16_t lx, int16_t ly) {
  return FindFreeIn<Lanes, Blocks>(level, lx, ly);
}

template <int... Blocks>
constexpr auto NarrowFinders(std::integer_sequence<int, Blocks...>) {
  return std::array<FreeFinder, sizeof...(Blocks) + 1>{nullptr, &FindFreeNarrow<Blocks + 1>...};
}

#if defined(__x86_64__) || defined(__i386__)
// Sixteen lanes where the processor has them.
template <int Blocks>
[[gnu::target("avx2")]] FreeSet FindFreeWide(const Level& level, int16_t lx, int16_t ly) {
  return FindFreeIn<WideLanes, Blocks>(level, lx, ly);
}

template <int... Blocks>
constexpr auto WideFinders(std::integer_sequence<int, Blocks...>) {
  return std::array<FreeFinder, sizeof...(Blocks) + 1>{nullptr, &FindFreeWide<Blocks + 1>...};
}

inline bool HasWideLanes() {
  return __builtin_cpu_supports("avx2");
}
#endif

inline constexpr auto kNarrowFinders = NarrowFinders(std::make_integer_sequence<int, kMaxBlocks>{});
#if defined(__x86_64__) || defined(__i386__)
inline constexpr auto kWideFinders = WideFinders(std::make_integer_sequence<int, kMaxWideBlocks>{});
#endif

// The candidates of a level that survive both the cuts against the length to beat and the box
// test. The cuts come first, for all candidates at once and without branches: a candidate is
// kept when its leg from the last point (lx, ly) plus its bound stays below `limit`, the length
// to beat less the path's length; the leg is the city-block distance in 16-bit wrapping
// arithmetic, as the distance table has it. Only the candidates kept then get the box test, each
// against all positions of the level at once.
template <typename H, typename I, FreeSet (*Finder)(const Level&, int16_t, int16_t)>
[[gnu::always_inline]] inline FreeSet KeptAndFreeIn(const Level& level, int16_t lx, int16_t ly,
                                                    int32_t limit, bool bounded) {
  constexpr int kWidth = sizeof(H) / sizeof(int16_t);
  constexpr int kHalves = kWidth / kLanes;
  const H last_x = H{} + lx;
  const H last_y = H{} + ly;
  const int count = level.Count;
  static_assert(sizeof(I) == sizeof(int32_t) * kLanes);
  // The cuts eight candidates at a time, in 32 bits.
  const Lanes narrow_x = Lanes{} + lx;
  const Lanes narrow_y = Lanes{} + ly;
  const I top = I{} + static_cast<int32_t>(level.TopM2);
  const I next = I{} + static_cast<int32_t>(level.NextM2);
  const I sum = I{} + level.Sum;
  const I below = I{} + limit;
  FreeSet kept = {};
  for (int b = 0; b < count; b += kLanes) {
    Lanes xs, ys;
    __builtin_memcpy(&xs, level.X + b, sizeof xs);
    __builtin_memcpy(&ys, level.Y + b, sizeof ys);
    Lanes dx = xs - narrow_x;
    Lanes dy = ys - narrow_y;
    dx = dx < 0 ? -dx : dx;
    dy = dy < 0 ? -dy : dy;
    I total = __builtin_convertvector(static_cast<Lanes>(dy + dx), I);
    if (bounded) {
      Lanes m2s;
      __builtin_memcpy(&m2s, level.M2 + b, sizeof m2s);
      const I m2 = __builtin_convertvector(m2s, I);
      const I largest = m2 == top ? next : top;
      const I twice = sum - m2 - largest;
      total += (twice - (twice >> 31)) >> 1;  // halved toward zero, as ComputeRemainderBound
    }
    const Lanes keep = __builtin_convertvector(total < below, Lanes);
    kept.Bits[b / 64] |= static_cast<uint64_t>(LaneBits(keep)) << (b % 64);
  }
  // Lanes past Count hold old values.
  kept.Bits[0] &= count >= 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
  kept.Bits[1] &= count <= 64 ? 0 : (uint64_t{1} << (count - 64)) - 1;
  // With many candidates kept, the box test for all of them at once costs less.
  if ((__builtin_popcountll(kept.Bits[0]) + __builtin_popcountll(kept.Bits[1])) *
          SearchTuning.BoxAllShare >
      count) {
    const FreeSet free = Finder(level, lx, ly);
    kept.Bits[0] &= free.Bits[0];
    kept.Bits[1] &= free.Bits[1];
    return kept;
  }
  for (int word = 0; word < 2; ++word) {
    for (uint64_t bits = kept.Bits[word]; bits != 0; bits &= bits - 1) {
      const int k = word * 64 + __builtin_ctzll(bits);
      const H cx = H{} + level.X[k];
      const H cy = H{} + level.Y[k];
      const H lo_x = cx < last_x ? cx : last_x;
      const H hi_x = cx < last_x ? last_x : cx;
      const H lo_y = cy < last_y ? cy : last_y;
      const H hi_y = cy < last_y ? last_y : cy;
      for (int b = 0; b < count; b += kWidth) {
        H xs, ys;
        __builtin_memcpy(&xs, level.X + b, sizeof xs);
        __builtin_memcpy(&ys, level.Y + b, sizeof ys);
        const H inside = (lo_x <= xs) & (xs <= hi_x) & (lo_y <= ys) & (ys <= hi_y);
        Lanes halves[kHalves];
        __builtin_memcpy(halves, &inside, sizeof inside);
        uint32_t hits = 0;
        for (int h = 0; h < kHalves; ++h) hits |= LaneBits(halves[h]) << (h * kLanes);
        // Lanes past Count hold old values; the candidate's own position is always inside.
        if (count - b < kWidth) hits &= (1u << (count - b)) - 1;
        if (k >= b && k < b + kWidth) hits &= ~(1u << (k - b));
        if (hits != 0) {
          kept.Bits[word] &= ~(uint64_t{1} << (k % 64));
          break;
        }
      }
    }
  }
  return kept;
}

inline FreeSet FindFreeNarrowAll(const Level& level, int16_t lx, int16_t ly) {
  return kNarrowFinders[(level.Count + kLanes - 1) / kLanes](level, lx, ly);
}
#if defined(__x86_64__) || defined(__i386__)
inline FreeSet FindFreeWideAll(const Level& level, int16_t lx, int16_t ly) {
  return kWideFinders[(level.Count + kWideLanes - 1) / kWideLanes](level, lx, ly);
}
#endif

typedef int32_t Ints __attribute__((vector_size(4 * kLanes)));

inline FreeSet KeptAndFreeNarrow(const Level& level, int16_t lx, int16_t ly, int32_t limit,
                                 bool bounded) {
  return KeptAndFreeIn<Lanes, Ints, FindFreeNarrowAll>(level, lx, ly, limit, bounded);
}

#if defined(__x86_64__) || defined(__i386__)
[[gnu::target("avx2")]] inline FreeSet KeptAndFreeWide(const Level& level, int16_t lx, int16_t ly,
                                                       int32_t limit, bool bounded) {
  return KeptAndFreeIn<WideLanes, Ints, FindFreeWideAll>(level, lx, ly, limit, bounded);
}
#endif

inline FreeSet KeptAndFree(const Level& level, int16_t lx, int16_t ly, int32_t limit,
                           bool bounded) {
  if (level.Count == 0) return FreeSet{};
#if defined(__x86_64__) || defined(__i386__)
  if (LaneWidth == kWideLanes) return KeptAndFreeWide(level, lx, ly, limit, bounded);
#endif
  return KeptAndFreeNarrow(level, lx, ly, limit, bounded);
}

// The prefix test's cut, for the candidate at index 0 of level depth-1 when it stands at position
// `depth` of the start order: every earlier position's address is on the path, so the path holds
// the first `depth` addresses of the start order and ends on the last of them.
inline bool PrefixTest(const Level& level, int depth) {
  return level.Count > 0 && level.Pos[0] == depth;
}

}  // namespace pelgo
