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
#include "owned_records.h"
#include "ownership.h"

namespace taviron::aoi {

// The pixels of a layer as pixel type Type, read in tiles of the layer's block size (at most 512
// square) kept in a cache of up to 32 MiB (at least 16 tiles), direct-mapped by the tile's place
// in the layer, so a layer of up to that size is read once; pixels outside the layer hold
// `outside`.
template <int32_t Type> class LayerTiles {
public:
  using T = lower::Pixel<Type>;
  LayerTiles(Eimg_Layer *layer, T outside)
      : layer_(layer), outside_(outside), width_(layer->width), height_(layer->height) {
    tileW_ = layer->blockWidth > 0 ? std::min(layer->blockWidth, 512) : 64;
    tileH_ = layer->blockHeight > 0 ? std::min(layer->blockHeight, 512) : 64;
    tilesX_ = (std::max(layer->width, 0) + tileW_ - 1) / tileW_;
    shiftW_ = Shift(tileW_);
    shiftH_ = Shift(tileH_);
    const int64_t tiles = int64_t(tilesX_) * ((std::max(layer->height, 0) + tileH_ - 1) / tileH_);
    const int64_t fit = std::max<int64_t>(kBudget / (int64_t(tileW_) * tileH_ * int64_t(sizeof(T))), 16);
    size_t slots = 1;
    while (int64_t(slots) < std::min(tiles, fit)) slots *= 2;
    if (int64_t(slots) > fit) slots /= 2;
    tiles_.resize(std::max<size_t>(slots, 1));
    mask_ = tiles_.size() - 1;
  }
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }

  // False after a report of eimg_LayerRead (or of the tile's creation).
  bool Get(int32_t x, int32_t y, T &value, Eerr_ErrorReport **err) {
    if (uint32_t(x) >= uint32_t(width_) || uint32_t(y) >= uint32_t(height_)) {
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

  // The tile holding pixel (x, y) of the layer, read on first use: the address of its first
  // pixel, its pitch and the pixels of the layer it holds, [x0, x1) x [y0, y1). The block stays
  // valid until another tile is asked for. False for a pixel off the layer and after a report
  // (err set).
  struct Block {
    const uint8_t *origin = nullptr;
    std::ptrdiff_t pitch = 0;
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  };
  bool BlockAt(int32_t x, int32_t y, Block &block, Eerr_ErrorReport **err) {
    if (uint32_t(x) >= uint32_t(width_) || uint32_t(y) >= uint32_t(height_) || !At(x, y, err)) return false;
    block.origin = last_->origin;
    block.pitch = last_->pitch;
    block.x0 = lastX_, block.y0 = lastY_;
    block.x1 = std::min(lastX_ + tileW_, width_), block.y1 = std::min(lastY_ + tileH_, height_);
    return true;
  }

private:
  static constexpr int64_t kBudget = int64_t(32) << 20;
  // The shift that divides by a power of two, else -1.
  static int32_t Shift(int32_t size) {
    if (size & (size - 1)) return -1;
    int32_t shift = 0;
    while ((1 << shift) < size) ++shift;
    return shift;
  }
  struct Tile {
    lower::MatrixPtr rect;
    const uint8_t *origin = nullptr; // the rect's
    std::ptrdiff_t pitch = 0;
    int32_t tx = -1, ty = -1;
  };
  // A tile origin no pixel is near: the first pixel asked for finds its tile.
  static constexpr int32_t kNowhere = INT32_MIN / 2;

  // The pixel (x, y) of the layer in its tile, read on first use; null after a report.
  const uint8_t *At(int32_t x, int32_t y, Eerr_ErrorReport **err) {
    // Most pixels asked for lie in the tile of the one before.
    if (uint32_t(x) - uint32_t(lastX_) >= uint32_t(tileW_) || uint32_t(y) - uint32_t(lastY_) >= uint32_t(tileH_)) {
      const int32_t tx = shiftW_ >= 0 ? x >> shiftW_ : x / tileW_, ty = shiftH_ >= 0 ? y >> shiftH_ : y / tileH_;
      Tile &tile = tiles_[static_cast<size_t>(tx + int64_t(ty) * tilesX_) & mask_];
      if ((tile.tx != tx || tile.ty != ty) && !Load(tile, tx, ty, err)) return nullptr;
      last_ = &tile;
      lastX_ = tx * tileW_;
      lastY_ = ty * tileH_;
    }
    return last_->origin + static_cast<std::ptrdiff_t>(y - lastY_) * last_->pitch +
           static_cast<std::ptrdiff_t>(x - lastX_) * std::ptrdiff_t(sizeof(T));
  }
  // Reads tile (tx, ty) into the slot; false after a report.
  bool Load(Tile &tile, int32_t tx, int32_t ty, Eerr_ErrorReport **err) {
    lastX_ = lastY_ = kNowhere;
    tile.tx = tile.ty = -1;
    if (!tile.rect) tile.rect.reset(egda_BaseDataCreate(tileH_, tileW_, Type, EGDA_RASTER, nullptr, err));
    if (!tile.rect) return false;
    tile.origin = tile.rect->origin;
    tile.pitch = tile.rect->pitch;
    const int32_t w = std::min(tileW_, layer_->width - tx * tileW_), h = std::min(tileH_, layer_->height - ty * tileH_);
    if (eimg_LayerRead(layer_, tx * tileW_, ty * tileH_, w, h, tile.rect.get(), err) != 0) return false;
    tile.tx = tx;
    tile.ty = ty;
    return true;
  }

  Eimg_Layer *layer_;
  T outside_;
  int32_t width_, height_;
  int32_t tileW_ = 64, tileH_ = 64, tilesX_ = 0, shiftW_ = -1, shiftH_ = -1;
  size_t mask_ = 0;
  const Tile *last_ = nullptr; // the tile read last, at (lastX_, lastY_)
  int32_t lastX_ = kNowhere, lastY_ = kNowhere;
  std::vector<Tile> tiles_;
};

} // namespace taviron::aoi

#endif
