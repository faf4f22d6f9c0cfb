/*
 * Reads and writes the box structure around JPEG 2000 codestreams. On the source side, open checks
 * the first two boxes, gathers header boxes and codestream positions in one pass, and then
 * resolves the first compositing layer from them; the codestream bytes themselves are not read. On
 * the target side, the caller opens, adds codestreams and layers, calls writeHeaders once, and
 * then opens the codestream boxes in index order. Header boxes are paired with codestreams by
 * position, so both sides depend on that order.
 */
#include "platform/jp2kit/JP2KitJPX.h"

#include <algorithm>

namespace Corvane {
namespace jp2kit {

// ---------------------------------------------------------------- source

int32_t JpxSource::failOpen(const std::string& text) {
  close();
  m_error = text;
  return OPEN_NOT_JP2;
}

void JpxSource::close() {
  m_open = false;
  m_error.clear();
  m_fileType = FileType();
  m_hasRequirements = false;
  m_requirements = ReaderRequirements();
  m_hasMainHeader = false;
  m_main = Headers();
  m_streamHeaders.clear();
  m_hasLayerHeader = false;
  m_firstLayerHeader = Headers();
  m_codestreams.clear();
  m_layer = LayerDescription();
}

bool JpxSource::readContent(InputBox& box, std::vector<uint8_t>& content) {
  // The limit is applied before the buffer is sized, so a length claimed by the file cannot force
  // a huge allocation. A short read counts as failure.
  const int64_t n = box.getContentLength();
  if (n < 0 || n > kMaxHeaderBoxBytes) return false;
  content.resize(size_t(n));
  return box.read(content.data(), n) == n;
}

// Collects the known boxes under one header box. The depth argument controls colour groups: at 0 a
// group is entered and its boxes land in the same record, at a greater depth it is skipped like
// any unknown box. Recursion therefore goes one level down at most, however deeply a file nests
// its groups.
bool JpxSource::readHeaders(InputBox& superBox, Headers& headers, int32_t depth) {
  InputBox sub;
  std::vector<uint8_t> content;
  for (bool more = sub.open(&superBox); more; more = sub.openNext()) {
    const uint32_t type = sub.getBoxType();
    const bool known = type == BOX_IMAGE_HEADER || type == BOX_BITS_PER_COMPONENT || type == BOX_COLOUR ||
                       type == BOX_PALETTE || type == BOX_COMPONENT_MAPPING || type == BOX_CHANNEL_DEFINITION;
    if (type == BOX_COLOUR_GROUP && depth == 0) {
      if (!readHeaders(sub, headers, depth + 1)) return false;
      continue;
    }
    if (!known) continue;
    if (!readContent(sub, content)) {
      m_error = "unreadable " + boxTypeName(type) + " box";
      return false;
    }
    bool ok = true;
    switch (type) {
      case BOX_IMAGE_HEADER:
        // The first image header wins and later ones are passed over without being parsed. The
        // chained assignment gives the parse result to both ok and the flag, so the flag is not
        // left set after a failure.
        if (!headers.hasImageHeader) ok = headers.hasImageHeader = headers.imageHeader.parse(content.data(), content.size());
        break;
      case BOX_BITS_PER_COMPONENT:
        // The image header comes first in every conforming header box.
        ok = headers.hasImageHeader && headers.imageHeader.parseComponentBits(content.data(), content.size());
        break;
      // Colour boxes accumulate, since buildFirstLayer chooses among them. For the palette,
      // mapping and channel boxes below, a later box replaces an earlier one.
      case BOX_COLOUR: {
        ColourSpec c;
        ok = c.parse(content.data(), content.size());
        if (ok) headers.colours.push_back(c);
        break;
      }
      case BOX_PALETTE:
        ok = headers.hasPalette = headers.palette.parse(content.data(), content.size());
        break;
      case BOX_COMPONENT_MAPPING:
        ok = headers.hasMapping = headers.mapping.parse(content.data(), content.size());
        break;
      case BOX_CHANNEL_DEFINITION:
        ok = headers.hasChannels = headers.channels.parse(content.data(), content.size());
        break;
    }
    if (!ok) {
      m_error = "malformed " + boxTypeName(type) + " box";
      return false;
    }
  }
  // The loop stops in the same way at the end of the boxes and on a read error, so the error state
  // has to be asked for separately.
  if (sub.hasError()) {
    m_error = sub.getError();
    return false;
  }
  return true;
}

int32_t JpxSource::open(FamilySource* family, bool allowIncomplete) {
  close();
  if (family == nullptr || !family->exists()) return failOpen("no family source");
  // A negative length means that the end of the data is not known yet. OPEN_INCOMPLETE is returned
  // only in that case and only when the caller allows it; with a known length the same shortage
  // counts as a failure.
  const bool lengthUnknown = family->getLength() < 0;
  InputBox box;
  if (!box.open(family)) return failOpen(box.hasError() ? box.getError() : "no boxes");
  uint32_t signature = 0;
  // The signature box must come first, with exactly four bytes of content that equal the constant.
  if (box.getBoxType() != BOX_SIGNATURE || box.getContentLength() != 4 || !box.read(signature) ||
      signature != SIGNATURE_CONTENT)
    return failOpen("no JP2 signature box");
  if (!box.openNext()) {
    if (!box.hasError() && allowIncomplete && lengthUnknown) {
      // Drops what was gathered so far, so a later attempt starts again from the first box.
      close();
      return OPEN_INCOMPLETE;
    }
    return failOpen(box.hasError() ? box.getError() : "no file-type box");
  }
  std::vector<uint8_t> content;
  if (box.getBoxType() != BOX_FILE_TYPE || !readContent(box, content) ||
      !m_fileType.parse(content.data(), content.size()))
    return failOpen("no file-type box after the signature");
  if (!m_fileType.isJP2Family()) return failOpen("the file type is not JP2 compatible");

  while (box.openNext()) {
    switch (box.getBoxType()) {
      case BOX_READER_REQUIREMENTS:
        // A requirements box that cannot be read or parsed does not stop the open, unlike the
        // header boxes below.
        if (readContent(box, content)) m_hasRequirements = m_requirements.parse(content.data(), content.size());
        break;
      case BOX_HEADER:
        if (!m_hasMainHeader) {
          if (!readHeaders(box, m_main, 0)) return failOpen(m_error);
          m_hasMainHeader = true;
        }
        break;
      case BOX_CODESTREAM_HEADER: {
        Headers h;
        // Depth 1 makes readHeaders skip colour groups here, as colour is taken from the main and
        // layer headers.
        if (!readHeaders(box, h, 1)) return failOpen(m_error);
        // Stored even when none of the known boxes was inside, so that entry i keeps matching
        // codestream i.
        m_streamHeaders.push_back(h);
        break;
      }
      case BOX_LAYER_HEADER:
        // Just the first layer header is parsed, since buildFirstLayer describes no other layer.
        if (!m_hasLayerHeader) {
          if (!readHeaders(box, m_firstLayerHeader, 0)) return failOpen(m_error);
          m_hasLayerHeader = true;
        }
        break;
      case BOX_CODESTREAM:
      // A placeholder stands for a codestream kept elsewhere (in data-bins
      // of a cache); its range is the placeholder's own content.
      case BOX_PLACEHOLDER: {
        CodestreamRange r;
        r.offset = box.getContentStart();
        r.length = box.getContentLength();
        m_codestreams.push_back(r);
        break;
      }
      default:
        break;
    }
  }
  // An error at any later box fails the whole open, even if codestreams were already found.
  if (box.hasError()) return failOpen(box.getError());
  // One recorded codestream is enough to go on. If the length is known or the caller does not
  // allow an incomplete result, a file without any codestream still opens, with a count of zero.
  if (m_codestreams.empty() && allowIncomplete && lengthUnknown) {
    close();
    return OPEN_INCOMPLETE;
  }
  // Has to wait until the pass is over, because layer and codestream headers may follow the main
  // header and take precedence over it.
  buildFirstLayer();
  m_open = true;
  return OPEN_OK;
}

bool JpxSource::getCodestreamRange(int32_t index, CodestreamRange& range) const {
  if (index < 0 || index >= getNumCodestreams()) return false;
  range = m_codestreams[size_t(index)];
  return true;
}

// Prefers the codestream's own header and falls back to the main one, so several codestreams may
// share one record. The pointer refers to this object's own data and must not be kept past close
// or another open.
const ImageHeader* JpxSource::getImageHeader(int32_t index) const {
  if (index < 0 || index >= getNumCodestreams()) return nullptr;
  if (size_t(index) < m_streamHeaders.size() && m_streamHeaders[size_t(index)].hasImageHeader)
    return &m_streamHeaders[size_t(index)].imageHeader;
  return m_main.hasImageHeader ? &m_main.imageHeader : nullptr;
}

void JpxSource::buildFirstLayer() {
  m_layer = LayerDescription();
  // The first compositing layer's own boxes win over the defaults of jp2h.
  const std::vector<ColourSpec>& colours =
      m_hasLayerHeader && !m_firstLayerHeader.colours.empty() ? m_firstLayerHeader.colours : m_main.colours;
  if (!colours.empty()) {
    // Of several colour boxes the first this layer can interpret is used.
    auto usable = std::find_if(colours.begin(), colours.end(),
                               [](const ColourSpec& c) { return c.getNumColours() > 0; });
    // If no colour box can be interpreted, the first is still kept, so the caller can see its
    // method and raw data. The colour count then has to come from the channel definitions.
    m_layer.colour = usable != colours.end() ? *usable : colours.front();
    m_layer.hasColour = true;
  }
  const ChannelDefinition* cdef = nullptr;
  if (m_hasLayerHeader && m_firstLayerHeader.hasChannels)
    cdef = &m_firstLayerHeader.channels;
  else if (m_main.hasChannels)
    cdef = &m_main.channels;
  const Headers* stream0 = !m_streamHeaders.empty() ? &m_streamHeaders[0] : nullptr;
  const ComponentMapping* cmap = nullptr;
  if (stream0 != nullptr && stream0->hasMapping)
    cmap = &stream0->mapping;
  else if (m_main.hasMapping)
    cmap = &m_main.mapping;
  const ImageHeader* ihdr = getImageHeader(0);

  // Channel n -> (component, palette column).
  auto channel = [&](int32_t n, int32_t& component, int32_t& column) {
    // -1 stands for none. With a mapping, a channel past its end stays at -1, and a direct entry
    // sets the component but leaves the column at -1. Without a mapping, channel n is component n,
    // limited by the component count when an image header exists.
    component = -1;
    column = -1;
    if (n < 0) return;
    if (cmap != nullptr) {
      if (size_t(n) >= cmap->channels.size()) return;
      const ComponentMapping::Entry& e = cmap->channels[size_t(n)];
      component = e.component;
      column = e.mappingType == 1 ? e.paletteColumn : -1;
    } else if (ihdr == nullptr || n < ihdr->numComponents) {
      component = n;
    }
  };

  int32_t numColours = m_layer.hasColour ? m_layer.colour.getNumColours() : 0;
  // Without a count from the colour box, the highest colour association serves: colour channels
  // associated with 1, 2 and 3 give 3. The value 0xFFFF marks an unassociated channel and must not
  // be taken for a colour number.
  if (numColours == 0 && cdef != nullptr)
    for (const ChannelDefinition::Entry& e : cdef->entries)
      if (e.type == ChannelDefinition::TYPE_COLOUR && e.association >= 1 && e.association < 0xFFFF)
        numColours = std::max<int32_t>(numColours, e.association);
  m_layer.colours.resize(size_t(numColours));
  // Starts with channel c carrying colour c. This is the final answer when there are no channel
  // definitions, and the default for colours that they do not mention.
  for (int32_t c = 0; c < numColours; ++c) channel(c, m_layer.colours[size_t(c)].component, m_layer.colours[size_t(c)].paletteColumn);
  if (cdef == nullptr) return;
  for (const ChannelDefinition::Entry& e : cdef->entries) {
    int32_t component, column;
    channel(e.channel, component, column);
    const bool all = e.association == ChannelDefinition::ASSOC_WHOLE_IMAGE;
    // Association numbers start at 1, while the colours array starts at 0. If channel 0 has
    // association 3, colours[2] is the one that changes. Numbers above numColours match nothing.
    const bool one = e.association >= 1 && e.association <= numColours;
    for (int32_t c = 0; c < numColours; ++c) {
      if (!all && !(one && c == e.association - 1)) continue;
      LayerColour& lc = m_layer.colours[size_t(c)];
      switch (e.type) {
        case ChannelDefinition::TYPE_COLOUR:
          // A colour channel tied to the whole image is ignored here, as it would otherwise point
          // all colours at one component. For opacity that association is meaningful: an opacity
          // channel 3 with association 0 becomes the opacity of each colour.
          if (one) {
            lc.component = component;
            lc.paletteColumn = column;
          }
          break;
        case ChannelDefinition::TYPE_OPACITY:
          lc.opacityComponent = component;
          lc.opacityPaletteColumn = column;
          break;
        case ChannelDefinition::TYPE_PREMULTIPLIED_OPACITY:
          lc.premultipliedComponent = component;
          lc.premultipliedPaletteColumn = column;
          break;
        default:
          break;
      }
    }
  }
}

// ---------------------------------------------------------------- target

bool JpxTarget::open(FamilyTarget* family) {
  // Clears the state of an earlier use first, so one object can write several files in turn. The
  // family target is kept as a plain pointer and has to outlive the writing.
  close();
  if (family == nullptr || !family->exists()) return false;
  m_family = family;
  m_fileType.brand = fourCC("jp2 ");
  m_fileType.minorVersion = 0;
  m_fileType.compatibility = {fourCC("jp2 ")};
  return true;
}

void JpxTarget::close() {
  m_family = nullptr;
  m_fileType = FileType();
  m_requirements = ReaderRequirements();
  m_codestreams.clear();
  m_layers.clear();
  m_headersWritten = false;
  m_nextCodestream = 0;
}

// The caller fills in the returned entry before writeHeaders, which is where its contents are
// serialised.
CodestreamSpec& JpxTarget::addCodestream() {
  m_codestreams.emplace_back();
  return m_codestreams.back();
}

LayerSpec& JpxTarget::addCompositingLayer() {
  m_layers.emplace_back();
  return m_layers.back();
}

// A null parent puts the box at the top level of the family target.
bool JpxTarget::writeBox(OutputBox* parent, uint32_t type, const std::vector<uint8_t>& content) {
  OutputBox box;
  const bool opened = parent != nullptr ? box.open(parent, type) : box.open(m_family, type);
  if (!opened) return false;
  const bool wrote = box.write(content.data(), int64_t(content.size()));
  // Closing comes first in the expression, so the box is closed even when the write failed.
  return box.close() && wrote;
}

bool JpxTarget::writeCodestreamBoxes(OutputBox& parent, const CodestreamSpec& spec) {
  // The image header precedes the depth list because readHeaders refuses a list that arrives
  // before it.
  if (!writeBox(&parent, BOX_IMAGE_HEADER, spec.header.serialize())) return false;
  if (spec.header.bitsPerComponent == 255 && !writeBox(&parent, BOX_BITS_PER_COMPONENT, spec.header.componentBits))
    return false;
  return true;
}

bool JpxTarget::writeHeaders() {
  if (m_family == nullptr || m_headersWritten || m_codestreams.empty() || m_layers.empty()) return false;
  // Set before anything is written, so an attempt that fails halfway cannot be repeated behind the
  // boxes already out. Another try needs a new open.
  m_headersWritten = true;
  const bool several = m_codestreams.size() > 1 || m_layers.size() > 1;
  const bool requirements = !m_requirements.standardFeatures.empty() || !m_requirements.vendorFeatures.empty();
  // Works on a copy, so the codes added below do not alter m_fileType.
  FileType ft = m_fileType;
  if (several) ft.brand = fourCC("jpx ");
  auto list = [&](const char (&code)[5]) {
    if (std::find(ft.compatibility.begin(), ft.compatibility.end(), fourCC(code)) == ft.compatibility.end())
      ft.compatibility.push_back(fourCC(code));
  };
  // Several codestreams or layers give the brand "jpx " and add that code to the list.
  // Requirements alone keep the brand and add "jpx " and "jpxb". Because "jp2 " is in the list
  // from open, it stays there in both cases.
  if (several || requirements) list("jpx ");
  if (requirements) list("jpxb");

  std::vector<uint8_t> signature(4);
  putBE32(signature.data(), SIGNATURE_CONTENT);
  // JpxSource::open insists on these two boxes in this order at the very start.
  if (!writeBox(nullptr, BOX_SIGNATURE, signature) || !writeBox(nullptr, BOX_FILE_TYPE, ft.serialize())) return false;
  if (requirements && !writeBox(nullptr, BOX_READER_REQUIREMENTS, m_requirements.serialize())) return false;

  // jp2h: the first codestream and layer, which is all a JP2 reader sees.
  {
    OutputBox header;
    if (!header.open(m_family, BOX_HEADER)) return false;
    const CodestreamSpec& cs = m_codestreams.front();
    const LayerSpec& layer = m_layers.front();
    bool ok = writeCodestreamBoxes(header, cs) && writeBox(&header, BOX_COLOUR, layer.colour.serialize());
    if (ok && cs.hasPalette) ok = writeBox(&header, BOX_PALETTE, cs.palette.serialize());
    if (ok && cs.hasMapping) ok = writeBox(&header, BOX_COMPONENT_MAPPING, cs.mapping.serialize());
    if (ok && layer.hasChannels) ok = writeBox(&header, BOX_CHANNEL_DEFINITION, layer.channels.serialize());
    // close is called before ok is looked at, so the header box is finished on the failure path
    // too.
    if (!header.close() || !ok) return false;
  }
  // With one codestream and one layer, the main header already says everything.
  if (!several) return true;
  // The i-th jpch and jplh describe the i-th codestream and layer.
  for (const CodestreamSpec& cs : m_codestreams) {
    OutputBox box;
    if (!box.open(m_family, BOX_CODESTREAM_HEADER)) return false;
    bool ok = writeCodestreamBoxes(box, cs);
    if (ok && cs.hasPalette) ok = writeBox(&box, BOX_PALETTE, cs.palette.serialize());
    if (ok && cs.hasMapping) ok = writeBox(&box, BOX_COMPONENT_MAPPING, cs.mapping.serialize());
    if (!box.close() || !ok) return false;
  }
  for (const LayerSpec& layer : m_layers) {
    OutputBox box, group;
    if (!box.open(m_family, BOX_LAYER_HEADER) || !group.open(&box, BOX_COLOUR_GROUP)) return false;
    bool ok = writeBox(&group, BOX_COLOUR, layer.colour.serialize());
    // The group is closed before the channel definition is written, because that box belongs
    // beside the group in the layer header and not inside it.
    ok = group.close() && ok;
    if (ok && layer.hasChannels) ok = writeBox(&box, BOX_CHANNEL_DEFINITION, layer.channels.serialize());
    if (!box.close() || !ok) return false;
  }
  return true;
}

// Codestreams must be opened in the order 0, 1, 2 and so on, once each, so that their positions
// match the headers already written. A negative index fails because the counter starts at 0.
bool JpxTarget::openCodestream(int32_t index, OutputBox& box, bool extendedHeader) {
  if (m_family == nullptr || !m_headersWritten || index != m_nextCodestream || index >= getNumCodestreams())
    return false;
  if (!box.open(m_family, BOX_CODESTREAM, extendedHeader)) return false;
  // Advances only after the box has opened, so a failed open leaves the same index as the next one
  // expected.
  ++m_nextCodestream;
  return true;
}

}  // namespace jp2kit
}  // namespace Corvane
