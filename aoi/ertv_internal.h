// What the tracer and region growing share: the pixels of a layer read a block at a time.
#ifndef TAVIRON_AOI_ERTV_INTERNAL_H
#define TAVIRON_AOI_ERTV_INTERNAL_H

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "egda.h"
#include "egda_pixel.h"
#include "eimg.h"
#include "ownership.h"

namespace taviron::aoi {

// The pixels of a layer as pixel type Type, read in tiles of the layer's block size (at most 512
// square) kept in a small cache; pixels outside the layer hold `outside`.
template <int32_t Type> class LayerTiles {
public:
  using T = lower::Pixel<Type>;
  LayerTiles(Eimg_Layer *layer, T outside) : layer_(layer), outside_(outside) {
    tileW_ = layer->blockWidth > 0 ? std::min(layer->blockWidth, 512) : 64;
    tileH_ = layer->blockHeight > 0 ? std::min(layer->blockHeight, 512) : 64;
  }
  int32_t Width() const { return layer_->width; }
  int32_t Height() const { return layer_->height; }

  // False after a report of eimg_LayerRead (or of the tile's creation).
  bool Get(int32_t x, int32_t y, T &value, Eerr_ErrorReport **err) {
    if (x < 0 || y < 0 || x >= layer_->width || y >= layer_->height) {
      value = outside_;
      return true;
    }
    const int32_t tx = x / tileW_, ty = y / tileH_;
    Tile &tile = tiles_[static_cast<size_t>((tx * 7 + ty * 13) & (kTiles - 1))];
    if (!tile.rect || tile.tx != tx || tile.ty != ty) {
      if (!tile.rect) tile.rect.reset(egda_BaseDataCreate(tileH_, tileW_, Type, EGDA_RASTER, nullptr, err));
      if (!tile.rect) return false;
      const int32_t w = std::min(tileW_, layer_->width - tx * tileW_), h = std::min(tileH_, layer_->height - ty * tileH_);
      tile.tx = tile.ty = -1;
      if (eimg_LayerRead(layer_, tx * tileW_, ty * tileH_, w, h, tile.rect.get(), err) != 0) return false;
      tile.tx = tx;
      tile.ty = ty;
    }
    const Egda_BaseData &m = *tile.rect;
    std::memcpy(&value,
                m.origin + static_cast<std::ptrdiff_t>(y - ty * tileH_) * m.pitch +
                    static_cast<std::ptrdiff_t>(x - tx * tileW_) * sizeof(T),
                sizeof(T));
    return true;
  }

private:
  static constexpr int32_t kTiles = 64;
  struct Tile {
    lower::Owned<Egda_BaseData, egda_BaseDataDelete> rect;
    int32_t tx = -1, ty = -1;
  };
  Eimg_Layer *layer_;
  T outside_;
  int32_t tileW_ = 64, tileH_ = 64;
  Tile tiles_[kTiles];
};

} // namespace taviron::aoi

#endif
