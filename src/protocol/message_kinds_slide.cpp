// Reading and writing messages that carry the slide, slide drawing and presenter records.
#include "protocol/kind_codec_impl.hpp"

namespace zuli::protocol::detail {

// records_slide.hpp
template struct KindCodec<SlideKey>;
// Each line explicitly instantiates the codec for one record in this unit, as in the other
// message_kinds files.
template struct KindCodec<SlideResult>;
template struct KindCodec<SlidePictureAsk>;
template struct KindCodec<SlidePicture>;
template struct KindCodec<SlideScreenNext>;
template struct KindCodec<SlideScreens>;
template struct KindCodec<ShowKey>;
template struct KindCodec<ShowResult>;

// records_slide_draw.hpp
template struct KindCodec<SlideDraw>;
// The slide drawing records are grouped by their own header, apart from the other slide records
// above.
template struct KindCodec<SlideInk>;
template struct KindCodec<SlideShape>;
template struct KindCodec<SlideShapeSet>;
template struct KindCodec<SlideStrokeSet>;
template struct KindCodec<SlideMarkDelete>;

// records_presenter.hpp
template struct KindCodec<Presenter>;
// This block also holds the draw mode, ink and pen records, because records_presenter.hpp declares
// them. That brings this file to 23 records in all.
template struct KindCodec<PresenterNote>;
template struct KindCodec<PresenterClear>;
template struct KindCodec<PresenterLayer>;
template struct KindCodec<DrawMode>;
template struct KindCodec<Ink>;
template struct KindCodec<InkShape>;
template struct KindCodec<InkUndo>;
template struct KindCodec<DrawPen>;

}  // namespace zuli::protocol::detail
