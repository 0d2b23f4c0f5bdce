// Reading and writing messages that carry the dictation, review and vocabulary records.
#include "protocol/kind_codec_impl.hpp"

namespace zuli::protocol::detail {

// records_dictation.hpp
template struct KindCodec<UttStart>;
// An explicit instantiation definition compiles every non-template member of KindCodec for this
// record in this unit, so the codec code for the dictation records is built here.
template struct KindCodec<UttStarted>;
template struct KindCodec<UttEnd>;
template struct KindCodec<UttCancel>;
template struct KindCodec<UserCancel>;
template struct KindCodec<LiveView>;
template struct KindCodec<Preview>;
template struct KindCodec<Status>;

// records_review.hpp
template struct KindCodec<Review>;
template struct KindCodec<DoInsert>;
template struct KindCodec<Inserted>;
template struct KindCodec<Retype>;
template struct KindCodec<Retyped>;
// TimingMark and PhoneTimings sit among the review records because the grouping follows the
// declaring header, not the order of ZULI_MESSAGE_KINDS.
template struct KindCodec<TimingMark>;
template struct KindCodec<PhoneTimings>;

// records_vocabulary.hpp
template struct KindCodec<UttWords>;
// Across the four message_kinds files, each of the 94 kinds is named exactly once.
template struct KindCodec<TermLearn>;
template struct KindCodec<TermLearned>;
template struct KindCodec<TermUnlearn>;
template struct KindCodec<TermHint>;
template struct KindCodec<PracticeArm>;
template struct KindCodec<PracticeArmed>;
template struct KindCodec<PracticeResult>;
template struct KindCodec<CommandResult>;

}  // namespace zuli::protocol::detail
