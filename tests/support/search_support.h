// Search states made by hand, for tests of the bound and the prefix cut: the levels a run would
// have built for them, and the bound set the way a step sets RestBound[SearchDepth].
#pragma once

namespace pelgo::search_support {

// Rebuilds the per-depth levels for depths 0..SearchDepth-1 of the current SearchState, as a run
// would have built them on its way there.
void BuildSearchLevels();
// RestBound[SearchDepth] from the levels: the search's remainder bound for the newest address,
// which still has 0 in OnPath. Unlike a run, the newest address may stand twice here.
void SetRemainderBound();
// RestBound[SearchDepth] := LengthToBeat where the search's prefix test cuts, else the bound.
// The newest address stands at position SearchDepth of the start order.
void SetPrefixBound();

}  // namespace pelgo::search_support
