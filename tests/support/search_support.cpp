// Hand-made search states on the search's own level data.
#include "search_support.h"

#include "optimiser/search.h"
#include "optimiser/search_levels.h"

namespace pelgo::search_support {

void BuildSearchLevels() {
  IndexPositions();
  // Level 0 takes every position whose address is off the path at depth 0; undo the marks of
  // depths 1..SearchDepth-1 while building it.
  SearchStateData& s = SearchState;
  int top = s.SearchDepth - 1;
  for (int d = 1; d <= top; ++d) s.OnPath[s.SearchPath[d]] = 0;
  BuildFirstLevel(MainWalk);
  for (int d = 1; d <= top; ++d) {
    s.OnPath[s.SearchPath[d]] = 1;
    MainWalk.PathDepth[s.SearchPath[d]] = static_cast<int16_t>(d);
  }
  for (int d = 1; d <= top; ++d) {
    // An address standing once leaves as in a run, which the bound data follows incrementally.
    int p = Tables.FirstPos[s.SearchPath[d]];
    const Level& parent = MainWalk.Levels[d - 1];
    int k = 0;
    while (k < parent.Count && parent.Pos[k] != p) ++k;
    if (p != 0 && Tables.NextPos[p] == 0 && k < parent.Count) {
      DeriveLevelWithout(MainWalk, d, k);
    } else {
      DeriveLevel(MainWalk, d);
    }
  }
}

void SetRemainderBound() {
  SearchStateData& s = SearchState;
  int depth = s.SearchDepth;
  if (depth + 2 >= s.AddressCount) {
    s.RestBound[depth] = 0;
    return;
  }
  const Level& level = BoundLevel(MainWalk, depth - 1);
  PointId t = s.SearchPath[depth];
  int first = Tables.FirstPos[t];
  int index = 0;
  while (index < level.Count && level.Pos[index] != first) ++index;
  if (Tables.NextPos[first] == 0 && index < level.Count) {
    s.RestBound[depth] = ComputeRemainderBound(level, index);
    return;
  }
  // The newest address adds only its m1 (at every position holding it) and never sets M.
  int32_t sum = level.Sum;
  int32_t largest = 0;
  for (int k = 0; k < level.Count; ++k) {
    if (s.StartOrder[level.Pos[k]] == t) {
      sum -= level.M2[k];
    } else if (level.M2[k] > largest) {
      largest = level.M2[k];
    }
  }
  s.RestBound[depth] = (sum - largest) / 2;
}

void SetPrefixBound() {
  SearchStateData& s = SearchState;
  if (PrefixTest(MainWalk.Levels[s.SearchDepth - 1], s.SearchDepth)) {
    s.RestBound[s.SearchDepth] = s.LengthToBeat;
  } else {
    SetRemainderBound();
  }
}

}  // namespace pelgo::search_support
