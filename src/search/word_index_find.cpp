// WordIndex::find and its phases.
#include "search/word_index.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <queue>
#include <string>
#include <utility>

#include "platform/unicode.h"
#include "search/word_search.h"
#include "search/word_table.h"

namespace zelvane::search {
namespace {

// The runs of letters and numbers of `phrase`, in order.
std::vector<std::string_view> runs_of(std::string_view phrase) {
  std::vector<std::string_view> runs;
  size_t start = 0;
  bool in_run = false;
  for (size_t at = 0; at < phrase.size();) {
    const size_t from = at;
    const bool alnum = platform::is_alphanumeric(platform::next_code_point(phrase, at));
    if (alnum && !in_run) start = from;
    if (!alnum && in_run) runs.push_back(phrase.substr(start, from - start));
    in_run = alnum;
  }
  if (in_run) runs.push_back(phrase.substr(start));
  return runs;
}

// The index of the first element of the ordered `many` at or after `from`
// that is not below `doc`: galloping out from `from`, then halving.
template <typename Many>
size_t gallop(const Many& many, size_t from, uint32_t doc) {
  size_t step = 1, low = from, high = from;
  while (high < many.size() && many[high] < doc) {
    low = high + 1;
    high = from + step;
    step *= 2;
  }
  high = std::min(high, many.size());
  while (low < high) {
    const size_t mid = low + (high - low) / 2;
    if (many[mid] < doc) low = mid + 1;
    else high = mid;
  }
  return low;
}

}  // namespace

bool WordIndex::under(uint32_t doc, std::string_view prefix) const {
  return prefix.empty() || docs_[doc].key.starts_with(prefix);
}

size_t WordIndex::count_under(std::string_view prefix) const {
  if (prefix.empty()) return snapshot_.size();
  size_t count = 0;
  snapshot_.walk_prefix(prefix, [&](std::string_view, const EntryRef&) { ++count; });
  return count;
}

// A query word's lists (the indexed words it equals or begins, with the level
// they meet it at) and the most it can give one entry (`most`, as a WordMatch,
// from the lists' counts). A word that meets many lists has its matches
// gathered by entry at once (`dense`) instead of being looked up list by list
// for each entry scored.
struct WordIndex::Term {
  std::vector<std::pair<const WordList*, uint64_t>> lists;
  std::vector<WordMatch> dense;
  WordMatch most;
};

std::vector<WordIndex::Term> WordIndex::read_terms(const SearchQuery& q, std::string_view prefix,
                                                   std::vector<uint64_t>& met) const {
  constexpr size_t kDenseLists = 8;
  const size_t nw = q.words.size();
  std::vector<Term> terms(nw);
  met.assign(nw, 0);
  if (mark_.size() < docs_.size()) mark_.resize(docs_.size(), 0);  // passes start at 1
  for (size_t j = 0; j < nw; ++j) {
    Term& t = terms[j];
    const std::string& qw = q.words[j];
    const bool prefixes = matches_prefixes(qw);
    words_->each_beginning(qw, [&](const std::string& w, const WordList& list) {
      const uint64_t level = match_level(w, qw, prefixes);
      if (level == 0) return false;  // longer words, and prefixes do not count
      t.lists.emplace_back(&list, level);
      if (list.in_key) t.most.key_level = std::max(t.most.key_level, level);
      uint8_t in_value = kCountCap;
      while (in_value > 0 && list.by_count[in_value] == 0) --in_value;
      if (in_value) t.most.value_part = add_value_match(t.most.value_part, level * in_value);
      return true;
    });
    if (prefix.empty() && t.lists.size() == 1) {
      met[j] = t.lists[0].first->postings.size();
      continue;
    }
    if (t.lists.size() > kDenseLists) t.dense.resize(docs_.size());
    const uint32_t pass = next_pass();
    for (const auto& [list, level] : t.lists) {
      for (const Posting& p : list->postings) {
        if (!under(p.doc, prefix)) continue;
        if (mark_[p.doc] != pass) {
          mark_[p.doc] = pass;
          ++met[j];
        }
        if (!t.dense.empty()) {
          WordMatch& m = t.dense[p.doc];
          if (p.in_key) m.key_level = std::max(m.key_level, level);
          if (p.in_value) m.value_part = add_value_match(m.value_part, level * p.in_value);
        }
      }
    }
  }
  return terms;
}

std::vector<uint32_t> WordIndex::phrase_candidates(std::string_view phrase, std::string_view prefix) const {
  std::vector<uint32_t> maybe;
  // Where the phrase occurs in a text whose characters lower-case in step,
  // its first run of letters and numbers has another character after it and
  // its last run one before it, so a word of that text ends with the first
  // and a word begins with the last; and the word after the first is the one
  // beginning with the last (two runs) or the second run itself (more). The
  // phrase needs looking for only in the entries with both such words and
  // such a pair, and in the others.
  if (const std::vector<std::string_view> runs = runs_of(phrase); runs.size() >= 2) {
    // The entries of the lists gathered, in order and without repeats (one
    // list is both already, and is read in place), with whether a word of
    // the entry's that ends with the first run may be followed by the next
    // word the phrase needs (`follows`, for the list of each word).
    using Follows = std::function<bool(size_t list, const Posting&)>;
    struct Docs {
      std::vector<const WordList*> lists;
      std::vector<std::pair<uint32_t, bool>> merged;  // of several lists
      Follows follows;
      size_t size() const { return lists.size() == 1 ? lists[0]->postings.size() : merged.size(); }
      uint32_t operator[](size_t i) const { return lists.size() == 1 ? lists[0]->postings[i].doc : merged[i].first; }
      bool may_pair(size_t i) const { return lists.size() == 1 ? follows(0, lists[0]->postings[i]) : merged[i].second; }
      void settle() {
        if (lists.size() < 2) return;
        for (size_t l = 0; l < lists.size(); ++l)
          for (const Posting& p : lists[l]->postings) merged.emplace_back(p.doc, follows(l, p));
        std::sort(merged.begin(), merged.end());
        size_t kept = 0;
        for (const auto& [doc, may] : merged) {  // an entry may pair when any of its words may
          if (kept > 0 && merged[kept - 1].first == doc) merged[kept - 1].second |= may;
          else merged[kept++] = {doc, may};
        }
        merged.resize(kept);
      }
    } ending, beginning;
    const std::hash<std::string_view> hash;
    std::vector<size_t> firsts, nexts;  // the hashes of the words each side of the pair
    words_->each_ending(runs.front(), [&](const std::string& w, const WordList& list) {
      ending.lists.push_back(&list);
      firsts.push_back(hash(w));
      return true;
    });
    words_->each_beginning(runs.back(), [&](const std::string& w, const WordList& list) {
      beginning.lists.push_back(&list);
      if (runs.size() == 2) nexts.push_back(hash(w));
      return true;
    });
    if (runs.size() > 2) nexts.push_back(hash(runs[1]));
    // The bits of each pair, for each ending word; unless the next words are
    // too many for the bits to tell anything.
    constexpr size_t kMostNexts = 4;
    std::vector<std::vector<uint16_t>> pairs(firsts.size());
    for (size_t l = 0; l < firsts.size() && nexts.size() <= kMostNexts; ++l)
      for (const size_t n : nexts) pairs[l].push_back(pair_bits(firsts[l], n));
    ending.follows = [&](size_t l, const Posting& p) {
      return nexts.size() > kMostNexts ||
             std::any_of(pairs[l].begin(), pairs[l].end(), [&](uint16_t bits) { return (p.followed_by & bits) == bits; });
    };
    beginning.follows = [](size_t, const Posting&) { return true; };
    ending.settle();
    beginning.settle();
    // Each entry of the shorter looked for in the longer, galloping on from
    // where the last was found (and, when the shorter is the ending's, only
    // if its pair may be there).
    const bool ending_few = ending.size() <= beginning.size();
    const Docs& few = ending_few ? ending : beginning;
    const Docs& many = ending_few ? beginning : ending;
    size_t from = 0;
    for (size_t i = 0; i < few.size() && from < many.size(); ++i) {
      if (ending_few && !ending.may_pair(i)) continue;
      const uint32_t doc = few[i];
      from = gallop(many, from, doc);
      if (from < many.size() && many[from] == doc && (ending_few || ending.may_pair(from))) maybe.push_back(doc);
    }
    maybe.insert(maybe.end(), unaligned_.begin(), unaligned_.end());
  } else {
    for (uint32_t doc = 0; doc < docs_.size(); ++doc)
      if (docs_[doc].entry) maybe.push_back(doc);
  }
  std::erase_if(maybe, [&](uint32_t doc) { return !under(doc, prefix); });
  std::sort(maybe.begin(), maybe.end());
  maybe.erase(std::unique(maybe.begin(), maybe.end()), maybe.end());
  return maybe;
}

// The best hits found so far (at most `limit`, ranked as rank_hits ranks),
// and the scoring of entries into them, most promising first: the entries
// the phrase may occur in, then those of each query word. Each entry is
// scored at most once, marked with the ranking's pass.
class WordIndex::Ranking {
 public:
  // `index`, `q` and `terms` must outlive the ranking.
  Ranking(const WordIndex& index, const SearchQuery& q, const std::vector<Term>& terms, std::string_view prefix,
          size_t limit)
      : index_(index), q_(q), terms_(terms), prefix_(prefix), limit_(limit), matches_(terms.size()),
        better_{&index}, best_(better_), pass_(index.next_pass()) {}

  // The entries the phrase may occur in (`maybe`), taken best first by the
  // score they would have with it (then by key). The phrase is looked for
  // only while an entry with it could still be among the hits returned.
  void score_phrase_candidates(const std::vector<uint32_t>& maybe);
  // The entries of each query word, the word that can give most first. An
  // entry of the words not yet scored meets none of the words already taken,
  // so its score is at most what the words still to take can give together
  // (`bound`); once the `limit`-th best score found is above that, no entry
  // left can be among the hits (nor tie with one), and scoring ends.
  void score_word_lists();
  // The hits kept, best first: only these are made.
  std::vector<WordHit> hits();

 private:
  using Hit = std::pair<uint64_t, uint32_t>;  // (score, doc)
  struct Better {
    const WordIndex* index;
    bool operator()(const Hit& a, const Hit& b) const {
      if (a.first != b.first) return a.first > b.first;
      if (a.second < index->ordered_ && b.second < index->ordered_) return a.second < b.second;
      return index->docs_[a.second].key < index->docs_[b.second].key;
    }
  };
  // The entry's matches of each query word into matches_.
  void match(uint32_t doc);
  // The entry among the best, if it is better than the worst of them.
  void take(uint64_t score, uint32_t doc);
  // Whether the lower-cased `text` holds the phrase.
  bool holds_phrase(std::string_view text);

  const WordIndex& index_;
  const SearchQuery& q_;
  const std::vector<Term>& terms_;
  const std::string_view prefix_;
  const size_t limit_;
  std::vector<WordMatch> matches_;  // one per query word
  const Better better_;
  std::priority_queue<Hit, std::vector<Hit>, Better> best_;  // worst on top
  const uint32_t pass_;
  std::deque<std::string> repaired_;  // value texts made valid, read by the views into them
  std::string lowered_;
};

void WordIndex::Ranking::match(uint32_t doc) {
  for (size_t j = 0; j < terms_.size(); ++j) {
    const Term& t = terms_[j];
    if (!t.dense.empty()) {
      matches_[j] = t.dense[doc];
      continue;
    }
    WordMatch& m = matches_[j];
    m = WordMatch{};
    for (const auto& [list, level] : t.lists) {
      const auto& postings = list->postings;
      const auto at = std::lower_bound(postings.begin(), postings.end(), doc,
                                       [](const Posting& a, uint32_t d) { return a.doc < d; });
      if (at == postings.end() || at->doc != doc) continue;
      if (at->in_key) m.key_level = std::max(m.key_level, level);
      if (at->in_value) m.value_part = add_value_match(m.value_part, level * at->in_value);
    }
  }
}

void WordIndex::Ranking::take(uint64_t score, uint32_t doc) {
  if (score == 0) return;
  if (best_.size() < limit_) best_.push(Hit{score, doc});
  else if (better_(Hit{score, doc}, best_.top())) {
    best_.pop();
    best_.push(Hit{score, doc});
  }
}

bool WordIndex::Ranking::holds_phrase(std::string_view text) {
  lowercase_into(text, lowered_);
  return lowered_.find(q_.phrase) != std::string::npos;
}

void WordIndex::Ranking::score_phrase_candidates(const std::vector<uint32_t>& maybe) {
  struct Maybe {
    Hit with;  // the score with the phrase
    uint64_t without = 0;
  };
  std::vector<Maybe> candidates;
  for (const uint32_t doc : maybe) {
    index_.mark_[doc] = pass_;
    match(doc);
    const uint64_t with = combine_score(q_, matches_.data(), true);
    candidates.push_back(Maybe{{with, doc}, combine_score(q_, matches_.data(), false)});
  }
  std::sort(candidates.begin(), candidates.end(),
            [&](const Maybe& a, const Maybe& b) { return better_(a.with, b.with); });
  for (const Maybe& c : candidates) {
    if (best_.size() == limit_ && better_(best_.top(), c.with)) break;  // nor any after it
    const Doc& d = index_.docs_[c.with.second];
    const bool found = holds_phrase(d.key) || holds_phrase(value_text_view(*d.entry, repaired_));
    take(found ? c.with.first : c.without, c.with.second);
  }
}

void WordIndex::Ranking::score_word_lists() {
  const size_t nw = terms_.size();
  std::vector<size_t> order(nw);
  for (size_t j = 0; j < nw; ++j) order[j] = j;
  std::vector<uint64_t> alone(nw);
  std::vector<WordMatch> most(nw);
  for (size_t j = 0; j < nw; ++j) {
    most[j] = terms_[j].most;
    alone[j] = combine_score(q_, most.data(), false);
    most[j] = WordMatch{};
  }
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return alone[a] > alone[b]; });
  for (size_t j = 0; j < nw; ++j) most[j] = terms_[j].most;

  std::vector<uint32_t>& mark = index_.mark_;
  const std::vector<Doc>& docs = index_.docs_;
  const uint32_t ordered = index_.ordered_;
  uint64_t bound = combine_score(q_, most.data(), false);
  const auto beyond = [&] { return best_.size() == limit_ && best_.top().first > bound; };
  const auto visit = [&](uint32_t doc) {
    if (mark[doc] == pass_) return;
    mark[doc] = pass_;
    if (!index_.under(doc, prefix_)) return;
    match(doc);
    take(combine_score(q_, matches_.data(), false), doc);
  };
  // Whether no entry of a list after `doc` and below ordered can be among
  // the hits: the `limit`-th best found is below ordered and before `doc`,
  // and its score is as much as any entry left can have (so at most a tie,
  // which its key wins).
  const auto settled = [&](uint32_t doc) {
    return best_.size() == limit_ && best_.top().second < ordered && best_.top().second <= doc &&
           best_.top().first >= bound;
  };
  for (const size_t j : order) {
    if (beyond()) break;
    for (const auto& [list, level] : terms_[j].lists) {
      // The entries a few places on are fetched ahead: their marks, and the
      // keys of those a tie is broken by (or the prefix is checked on).
      constexpr size_t kAhead = 8;
      const auto& postings = list->postings;
      const auto keyed = [&](uint32_t doc) { return !prefix_.empty() || doc >= ordered; };
      for (size_t i = 0; i < postings.size(); ++i) {
        if (i + 2 * kAhead < postings.size() && keyed(postings[i + 2 * kAhead].doc))
          __builtin_prefetch(&docs[postings[i + 2 * kAhead].doc]);
        if (i + kAhead < postings.size()) {
          const uint32_t ahead = postings[i + kAhead].doc;
          __builtin_prefetch(&mark[ahead]);
          if (keyed(ahead)) __builtin_prefetch(docs[ahead].key.data());
        }
        visit(postings[i].doc);
        if (beyond()) break;
        if (postings[i].doc < ordered && settled(postings[i].doc)) {  // on to the entries added out of order
          i = std::lower_bound(postings.begin() + i, postings.end(), ordered,
                               [](const Posting& a, uint32_t d) { return a.doc < d; }) - postings.begin() - 1;
        }
      }
      if (beyond()) break;
    }
    most[j] = WordMatch{};
    bound = combine_score(q_, most.data(), false);
  }
}

std::vector<WordHit> WordIndex::Ranking::hits() {
  std::vector<Hit> kept;  // best first
  for (; !best_.empty(); best_.pop()) kept.push_back(best_.top());
  std::reverse(kept.begin(), kept.end());
  std::vector<WordHit> out;
  out.reserve(kept.size());
  for (const auto& [score, doc] : kept) {
    const Doc& d = index_.docs_[doc];
    lowercase_into(value_text_view(*d.entry, repaired_), lowered_);
    out.push_back(WordHit{std::string(d.key), score, first_match_position(q_, lowered_)});
  }
  return out;
}

// The phases of a search: the query words' lists, and how many entries each
// meets (which weighs it); the entries the phrase may occur in; the scoring of
// those, then of the words' entries, until no entry left can be a hit; and
// the hits made from the best.
WordSearch WordIndex::find(std::string_view query, std::string_view prefix, size_t limit) const {
  WordSearch out;
  out.searched = count_under(prefix);
  SearchQuery q = prepare_query(query);
  if ((q.words.empty() && q.phrase.empty()) || limit == 0) return out;
  std::vector<uint64_t> met;
  const std::vector<Term> terms = read_terms(q, prefix, met);
  weigh_query(q, out.searched, met);
  Ranking ranking(*this, q, terms, prefix, limit);
  if (q.words.size() > 1) ranking.score_phrase_candidates(phrase_candidates(q.phrase, prefix));
  ranking.score_word_lists();
  out.hits = ranking.hits();
  return out;
}

}  // namespace zelvane::search
