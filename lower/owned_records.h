// The owning handles of the layer's records, each named once: a record held while it is used or
// filled, given back by its family's own free function on every path that does not release() it.
//
//   lower::MatrixPtr matrix(egda_BaseDataCreate(...));
//   return matrix.release();                      // handed out: no longer freed here
#ifndef TAVIRON_LOWER_OWNED_RECORDS_H
#define TAVIRON_LOWER_OWNED_RECORDS_H

#include "edsc.h"
#include "efga.h"
#include "egda.h"
#include "ehfa.h"
#include "eimg.h"
#include "eirf.h"
#include "eprj.h"
#include "esta.h"
#include "estr.h"
#include "exfr.h"
#include "ownership.h"

namespace taviron::lower {

// Pixel data
using MatrixPtr = Owned<Egda_BaseData, egda_BaseDataDelete>;
using MatrixStackPtr = Owned<Egda_BaseDataStack, egda_BaseDataStackDelete>;
using PixelRectPtr = Owned<Egda_BaseData, eimg_PixelRectDelete>;

// Images and their layers
using LayerPtr = Owned<Eimg_Layer, eimg_LayerClose>;
using LayerStackPtr = Owned<Eimg_LayerStack, eimg_LayerStackClose>;
using LayerNamesPtr = Owned<Estr_StringList, eimg_LayerNameStackDelete>;
using HfaFilePtr = Owned<Ehfa_File, ehfa_FileClose>;

// Geometry and georeferencing
using CoordBlockPtr = Owned<Efga_CoordinateBlock, efga_CoordBlockDelete>;
using PolynomialPtr = Owned<Efga_Polynomial, efga_PolynomialDelete>;
using XFormPtr = Owned<_exfr_XForm, exfr_XFormFree>;
using MapInfoPtr = Owned<Eprj_MapInfo, eprj_MapInfoFree>;
using ProParametersPtr = Owned<Eprj_ProParameters, eprj_ProParametersFree>;
using ProjectionPtr = Owned<Eprj_MapProjection, eprj_ProjectionFree>;
using RectanglePtr = Owned<Eirf_Rectangle, eirf_RectangleDelete>;

// Statistics, descriptors and names
using HistogramPtr = Owned<Esta_Histogram, esta_HistogramDelete>;
using ColorTablePtr = Owned<Esta_ColorTable, esta_ColorTableDelete>;
using ClassNamesPtr = Owned<Esta_ClassNames, esta_ClassNamesDelete>;
using BinFunctionPtr = Owned<Edsc_BinFunction, edsc_BinFunctionDelete>;
using StringListPtr = Owned<Estr_StringList, estr_StringListDelete>;

}  // namespace taviron::lower

#endif
