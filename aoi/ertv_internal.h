// What the tracer and region growing share: the pixels of a layer read a block at a time.
#ifndef TAVIRON_AOI_ERTV_INTERNAL_H
#define TAVIRON_AOI_ERTV_INTERNAL_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "egda.h"
#include "egda_pixel.h"
#include "eimg.h"
#include "ownership.h"

namespace taviron::aoi {

// The pixels of a layer as pixel type Type, read in tiles of the layer's block size (at most 512
// square) kept in a cache of up to 64 MiB (at least 16 tiles), direct-mapped by the tile's place
// in the layer, so a layer of up to that size is read once; pixels outside the layer hold
// `outside`.
template <int32_t Type> class LayerTiles {
public:
  using T = lower::Pixel<Type>;
  LayerTiles(Eimg_Layer *layer, T outside) : layer_(layer), outside_(outside) {
    tileW_ = layer->blockWidth > 0 ? std::min(layer->blockWidth, 512) : 64;
    tileH_ = layer->blockHeight > 0 ? std::min(layer->blockHeight, 512) : 64;
    tilesX_ = (std::max(layer->width, 0) + tileW_ - 1) / tileW_;
    const int64_t tiles = int64_t(tilesX_) * ((std::max(layer->height, 0) + tileH_ - 1) / tileH_);
    const int64_t fit = std::max<int64_t>(kBudget / (int64_t(tileW_) * tileH_ * int64_t(sizeof(T))), 16);
    size_t slots = 1;
    while (int64_t(slots) < std::min(tiles, fit)) slots *= 2;
    if (int64_t(slots) > fit) slots /= 2;
    tiles_.resize(std::max<size_t>(slots, 1));
  }
  int32_t Width() const { return layer_->width; }
  int32_t Height() const { return layer_->height; }

  // False after a report of eimg_LayerRead (or of the tile's creation).
  bool Get(int32_t x, int32_t y, T &value, Eerr_ErrorReport **err) {
    if (x < 0 || y < 0 || x >= layer_->width || y >= layer_->height) {
      value = outside_;
      return true;
    }
    const uint8_t *at = At(x, y, err);
    if (!at) return false;
    std::memcpy(&value, at, sizeof(T));
    return true;
  }

  // The pixels of row y from column x (inside the layer) to the end of its tile, at most `most`:
  // their count with `pixels` set to the first (unaligned: read with memcpy), or 0 after a report.
  int32_t Span(int32_t x, int32_t y, int32_t most, const uint8_t *&pixels, Eerr_ErrorReport **err) {
    pixels = At(x, y, err);
    if (!pixels) return 0;
    return std::min({most, tileW_ - x % tileW_, layer_->width - x});
  }

private:
  static constexpr int64_t kBudget = int64_t(64) << 20;
  struct Tile {
    lower::Owned<Egda_BaseData, egda_BaseDataDelete> rect;
    int32_t tx = -1, ty = -1;
  };

  // The pixel (x, y) of the layer in its tile, read on first use; null after a report.
  const uint8_t *At(int32_t x, int32_t y, Eerr_ErrorReport **err) {
    // Most pixels asked for lie in the tile of the one before.
    if (last_ && uint32_t(x - lastX_) < uint32_t(tileW_) && uint32_t(y - lastY_) < uint32_t(tileH_))
      return last_->origin + static_cast<std::ptrdiff_t>(y - lastY_) * last_->pitch +
             static_cast<std::ptrdiff_t>(x - lastX_) * sizeof(T);
    const int32_t tx = x / tileW_, ty = y / tileH_;
    Tile &tile = tiles_[static_cast<size_t>(tx + int64_t(ty) * tilesX_) & (tiles_.size() - 1)];
    if (tile.tx != tx || tile.ty != ty) {
      if (!tile.rect) tile.rect.reset(egda_BaseDataCreate(tileH_, tileW_, Type, EGDA_RASTER, nullptr, err));
      if (!tile.rect) return nullptr;
      const int32_t w = std::min(tileW_, layer_->width - tx * tileW_), h = std::min(tileH_, layer_->height - ty * tileH_);
      tile.tx = tile.ty = -1;
      last_ = nullptr;
      if (eimg_LayerRead(layer_, tx * tileW_, ty * tileH_, w, h, tile.rect.get(), err) != 0) return nullptr;
      tile.tx = tx;
      tile.ty = ty;
    }
    last_ = tile.rect.get();
    lastX_ = tx * tileW_;
    lastY_ = ty * tileH_;
    const Egda_BaseData &m = *tile.rect;
    return m.origin + static_cast<std::ptrdiff_t>(y - ty * tileH_) * m.pitch +
           static_cast<std::ptrdiff_t>(x - tx * tileW_) * sizeof(T);
  }

  Eimg_Layer *layer_;
  T outside_;
  int32_t tileW_ = 64, tileH_ = 64, tilesX_ = 0;
  const Egda_BaseData *last_ = nullptr; // the tile read last, at (lastX_, lastY_)
  int32_t lastX_ = 0, lastY_ = 0;
  std::vector<Tile> tiles_;
};

} // namespace taviron::aoi

#endif
