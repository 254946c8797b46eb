// The Brain's summary: the one object behind the page's panels (headline
// figures, handoffs and who picked them up, the task board, facts, lessons,
// briefings, the autopilot panel, the footer) for one namespace at the head
// of one branch. Changes nothing. A summary is kept with what it was made of
// and given again, the same bytes, while none of that changes (see
// kept_answers.h). Any thread.
#pragma once

#include <string>
#include <vector>

#include "brain/context.h"
#include "brain/kept_answers.h"
#include "records/sidecar.h"

namespace zelvane::brain {

inline constexpr size_t kSummaryCutChars = 300;

// What a summary is made of besides the head commit's snapshot and history:
// the view, the head, the store's branches and commit count, and the copies
// of the live tables it reads. The summary is a function of these (and of
// the claims, while one is live), so equal inputs give the same bytes.
struct SummaryInputs {
  std::string branch;
  std::string ns;
  CommitId head;
  std::vector<std::string> branches;  // every branch's name, in the store's order
  uint64_t commits = 0;               // commits retained
  std::vector<daemon::ClientEntry> clients;
  Counters counters;
  std::vector<Briefing> briefings;
  std::vector<std::string> stale;
  std::vector<std::string> fresh;
  ordered_json autopilot;
  std::string policy;
  bool operator==(const SummaryInputs&) const = default;
};

// The summaries last made. One made while a task claim of its namespace is
// live is not kept (its seconds left move with the clock).
struct SummaryCache : KeptAnswers<SummaryInputs> {};

// Reads `branch` and `ns`.
BrainResult<ordered_json> brain_summary(const BrainContext& context, const BrainQuery& query);

// The same with its JSON text: the kept summary while its inputs hold, else
// made (and kept when the context keeps summaries).
BrainResult<std::shared_ptr<const SummaryCache::Kept>> summary_answer(const BrainContext& context,
                                                                      const BrainQuery& query);

// The route: as brain_summary, answered as its JSON text (kept with the
// summary when the context keeps summaries).
BrainReply brain_summary_reply(const BrainContext& context, const BrainQuery& query);

// The sequence number of the oldest commit on the branch's first-parent line
// from its head; 0 when the log cannot be read.
uint64_t history_from_seq(const BrainContext& context, std::string_view branch);

}  // namespace zelvane::brain
