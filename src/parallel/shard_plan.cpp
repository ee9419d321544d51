// SPDX-License-Identifier: Zlib
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "front_end.h"

namespace quorvendalis {

namespace {

constexpr int kShardsPerSlot = 4;
// The weight of a shard too small to be worth a shard of its own: a
// millisecond or so of text, about what starting it costs.
constexpr uint64_t kMinShard = 256 * 1024ULL;

// Where the greedy packing of whole names under limit puts its cuts; returns
// the number of ranges. prefix[i] is the weight of names 0..i.
int pack(const uint64_t* prefix, int n, uint64_t limit, int* starts) {
  int count = 0;
  int start = 0;
  while (start < n) {
    if (starts != nullptr) starts[count] = start;
    ++count;
    const uint64_t before = start > 0 ? prefix[start - 1] : 0;
    const int end =
        static_cast<int>(std::upper_bound(prefix + start, prefix + n, before + limit) - prefix);
    start = std::max(start + 1, end);
  }
  if (starts != nullptr) starts[count] = n;
  return count;
}

}  // namespace

// One shard per slot, and more, up to four per slot, only where each would
// still run long, so that uneven files even out; never more than the names,
// nor shards too small to be worth starting.
int shard_count(uint64_t weight, int names, int slots, uint64_t longShard) {
  uint64_t count = std::clamp<uint64_t>(weight / longShard, static_cast<uint64_t>(slots),
                                        static_cast<uint64_t>(slots) * kShardsPerSlot);
  count = std::min<uint64_t>(count, weight / kMinShard);
  count = std::min<uint64_t>(count, static_cast<uint64_t>(names));
  return static_cast<int>(std::max<uint64_t>(count, 1));
}

// A run takes as long as its heaviest shard, so the heaviest is made as light
// as it can be; within that, each cut goes to the boundary nearest to where
// the rest would split evenly, since free slots cost nothing.
int split_names(const ListedName* names, int n, int count, int* starts) {
  if (n == 0) {
    starts[0] = 0;
    return 0;
  }
  auto* prefix = static_cast<uint64_t*>(std::malloc(sizeof(uint64_t) * static_cast<size_t>(n)));
  if (prefix == nullptr) {
    starts[0] = 0;
    starts[1] = n;
    return 1;
  }
  uint64_t heaviest = 0;
  uint64_t sum = 0;
  for (int i = 0; i < n; ++i) {
    sum += names[i].weight;
    prefix[i] = sum;
    heaviest = std::max(heaviest, names[i].weight);
  }
  const auto before = [&](int i) { return i > 0 ? prefix[i - 1] : 0; };
  uint64_t low =
      std::max(heaviest, (sum + static_cast<uint64_t>(count) - 1) / static_cast<uint64_t>(count));
  uint64_t high = sum;
  while (low < high) {
    const uint64_t mid = low + (high - low) / 2;
    if (pack(prefix, n, mid, nullptr) <= count)
      high = mid;
    else
      low = mid + 1;
  }
  int ranges = 0;
  int start = 0;
  bool within = true;
  for (int left = std::min(count, n); left >= 1 && start < n; --left) {
    const uint64_t base = before(start);
    const double target = static_cast<double>(base) + static_cast<double>(sum - base) / left;
    const int e = static_cast<int>(
        std::lower_bound(prefix + start, prefix + n, target,
                         [](uint64_t v, double t) { return static_cast<double>(v) < t; }) -
        prefix);
    int end =
        e < n && static_cast<double>(prefix[e]) - target <= target - static_cast<double>(before(e))
            ? e + 1
            : e;
    const int limit =
        static_cast<int>(std::upper_bound(prefix + start, prefix + n, base + low) - prefix);
    end = std::max(start + 1, std::min({end, n - left + 1, limit}));
    if (left == 1) end = n;
    if (before(end) - base > low) within = false;
    starts[ranges++] = start;
    start = end;
  }
  starts[ranges] = n;
  if (!within) ranges = pack(prefix, n, low, starts);
  std::free(prefix);
  return ranges;
}

int plan_shards(const ListedName* names, int nameCount, int wanted, int slots, uint64_t longShard,
                ShardRange** out) {
  // Streams next to each other stay in one shard: two of them may be one
  // stream, which the serial run reads in list order. They are cut as one
  // piece of work.
  auto* pieces = static_cast<ListedName*>(
      std::malloc(sizeof(ListedName) * static_cast<size_t>(nameCount + 1)));
  auto* firstOf = static_cast<int*>(std::malloc(sizeof(int) * static_cast<size_t>(nameCount + 1)));
  auto* starts = static_cast<int*>(std::malloc(sizeof(int) * static_cast<size_t>(nameCount + 2)));
  *out = nullptr;
  if (pieces == nullptr || firstOf == nullptr || starts == nullptr) {
    std::free(pieces);
    std::free(firstOf);
    std::free(starts);
    return -1;
  }
  int pieceCount = 0;
  int lastStream = -1;
  uint64_t weight = 0;
  for (int i = 0; i < nameCount; ++i) {
    weight += names[i].weight;
    if (names[i].stream && lastStream >= 0) {
      // Everything from the last stream up to this one joins its piece.
      while (pieceCount > 0 && firstOf[pieceCount - 1] > lastStream) --pieceCount;
      ListedName& p = pieces[pieceCount - 1];
      p.end = names[i].end;
      p.weight = 0;
      p.disk = 0;
      for (int k = firstOf[pieceCount - 1]; k <= i; ++k) {
        p.weight += names[k].weight;
        p.disk += names[k].disk;
      }
    } else {
      firstOf[pieceCount] = i;
      pieces[pieceCount++] = names[i];
    }
    if (names[i].stream) lastStream = i;
  }
  const int count = wanted > 0 ? wanted : shard_count(weight, pieceCount, slots, longShard);
  const int ranges = split_names(pieces, pieceCount, count, starts);
  auto* result =
      static_cast<ShardRange*>(std::malloc(sizeof(ShardRange) * static_cast<size_t>(ranges + 1)));
  if (result != nullptr) {
    for (int r = 0; r < ranges; ++r) {
      ShardRange& range = result[r];
      const int a = starts[r];
      const int b = starts[r + 1];
      range.begin = pieces[a].begin;
      range.end = pieces[b - 1].end;
      range.weight = 0;
      range.disk = 0;
      for (int k = a; k < b; ++k) {
        range.weight += pieces[k].weight;
        range.disk += pieces[k].disk;
      }
      const int lastName = b < pieceCount ? firstOf[b] : nameCount;
      range.files = static_cast<uint64_t>(lastName - firstOf[a]);
    }
  }
  std::free(pieces);
  std::free(firstOf);
  std::free(starts);
  *out = result;
  return result == nullptr ? -1 : ranges;
}

void shard_label(const char* list, const ShardRange& range, int k, int count,
                 char label[kShardLabelSize]) {
  char name[kMaxNameLen + 1];
  int32_t pos = 0;
  if (next_listed_name(list + range.begin, range.end - range.begin, &pos, name) == 0)
    std::strcpy(name, "no file");
  std::snprintf(label, kShardLabelSize, "shard %d of %d (%s)", k + 1, count, name);
}

}  // namespace quorvendalis
