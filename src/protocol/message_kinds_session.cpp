// Reading and writing messages that carry the session (hello, pairing, desktops), approval, feature
// and window records.
#include "protocol/kind_codec_impl.hpp"

namespace zuli::protocol::detail {

// records_session.hpp
template struct KindCodec<Hello>;
template struct KindCodec<Welcome>;
template struct KindCodec<PairRequest>;
template struct KindCodec<PairResult>;
template struct KindCodec<Desktops>;
template struct KindCodec<SelectDesktop>;
template struct KindCodec<Unpair>;
template struct KindCodec<Decide>;

// records_approval.hpp
template struct KindCodec<Caps>;
template struct KindCodec<DesktopCaps>;
template struct KindCodec<PhoneIdentity>;
template struct KindCodec<PhonePresent>;
template struct KindCodec<PhoneApprove>;
template struct KindCodec<PhoneApproved>;
template struct KindCodec<AwayState>;

// records_feature.hpp
template struct KindCodec<Features>;
template struct KindCodec<Diagnostics>;
template struct KindCodec<SetDiagnostics>;
template struct KindCodec<DiagEvents>;
template struct KindCodec<DiagEventsSaved>;
template struct KindCodec<ErrorMsg>;

// records_window.hpp
template struct KindCodec<WindowDo>;
template struct KindCodec<WindowDone>;

}  // namespace zuli::protocol::detail
