/* Writes a small copy of a PNG picture: the picture scaled down to fit a box (each pixel of the copy
   the mean of the pixels it covers), as an 8-bit RGB PNG file. scripts/pictures makes the pictures
   the README shows from those the examples write.

   Usage: thumbnail input.png output.png [largest side, default 320] */
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv) {
  png_image in, out;
  unsigned char *source = NULL, *small = NULL;
  int largest = argc > 3 ? atoi(argv[3]) : 320;
  int ok = 0;
  if (argc < 3 || largest < 1) {
    fprintf(stderr, "usage: thumbnail input.png output.png [largest side]\n");
    return 2;
  }
  memset(&in, 0, sizeof in);
  in.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&in, argv[1])) {
    in.format = PNG_FORMAT_RGB;
    source = (unsigned char *)malloc(PNG_IMAGE_SIZE(in));
    if (source && png_image_finish_read(&in, NULL, source, 0, NULL)) ok = 1;
  }
  if (!ok) {
    fprintf(stderr, "thumbnail: cannot read %s: %s\n", argv[1], in.message);
    png_image_free(&in);
    free(source);
    return 1;
  }
  {
    const long width = (long)in.width, height = (long)in.height;
    const long side = width > height ? width : height;
    const long w = side > largest ? (width * largest + side / 2) / side : width;
    const long h = side > largest ? (height * largest + side / 2) / side : height;
    long x, y, sx, sy;
    int k;
    small = (unsigned char *)malloc((size_t)(w > 0 ? w : 1) * (size_t)(h > 0 ? h : 1) * 3);
    ok = small != NULL && w > 0 && h > 0;
    for (y = 0; ok && y < h; ++y)
      for (x = 0; x < w; ++x) {
        /* The source pixels whose centres fall in the copy's pixel (at least one). */
        const long x0 = x * width / w, x1 = (x + 1) * width / w > x0 ? (x + 1) * width / w : x0 + 1;
        const long y0 = y * height / h, y1 = (y + 1) * height / h > y0 ? (y + 1) * height / h : y0 + 1;
        unsigned long sum[3] = {0, 0, 0}, count = (unsigned long)((x1 - x0) * (y1 - y0));
        for (sy = y0; sy < y1; ++sy)
          for (sx = x0; sx < x1; ++sx)
            for (k = 0; k < 3; ++k) sum[k] += source[3 * ((size_t)sy * (size_t)width + (size_t)sx) + (size_t)k];
        for (k = 0; k < 3; ++k) small[3 * ((size_t)y * (size_t)w + (size_t)x) + (size_t)k] = (unsigned char)((sum[k] + count / 2) / count);
      }
    if (ok) {
      memset(&out, 0, sizeof out);
      out.version = PNG_IMAGE_VERSION;
      out.width = (png_uint_32)w;
      out.height = (png_uint_32)h;
      out.format = PNG_FORMAT_RGB;
      ok = png_image_write_to_file(&out, argv[2], 0, small, (png_int_32)(3 * w), NULL) != 0;
      if (!ok) fprintf(stderr, "thumbnail: cannot write %s: %s\n", argv[2], out.message);
      png_image_free(&out);
    }
  }
  png_image_free(&in);
  free(source);
  free(small);
  return ok ? 0 : 1;
}
