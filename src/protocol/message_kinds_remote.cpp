// Reading and writing messages that carry the pointer and key records and the remote view, picture
// and input records.
#include "protocol/kind_codec_impl.hpp"

namespace zuli::protocol::detail {

// records_pointer_key.hpp
template struct KindCodec<RemoteState>;
template struct KindCodec<SetRemote>;
template struct KindCodec<PointerMove>;
template struct KindCodec<PointerClick>;
template struct KindCodec<PointerButton>;
template struct KindCodec<PointerStream>;
template struct KindCodec<TypeAgain>;
template struct KindCodec<PointerScroll>;
template struct KindCodec<KeyPress>;
template struct KindCodec<KeyResult>;

// records_view.hpp
template struct KindCodec<AwayOpen>;
template struct KindCodec<AwayOpened>;
template struct KindCodec<AwayClose>;
template struct KindCodec<AwayClosed>;

// records_picture.hpp
template struct KindCodec<AwayPictureAsk>;
template struct KindCodec<AwayPicture>;
template struct KindCodec<AwayPointer>;

// records_remote_input.hpp
template struct KindCodec<AwayTap>;
template struct KindCodec<AwayDrag>;
template struct KindCodec<AwayPoint>;
template struct KindCodec<AwayScroll>;
template struct KindCodec<AwayKey>;
template struct KindCodec<AwayText>;
template struct KindCodec<AwayResult>;

}  // namespace zuli::protocol::detail
