// georaster-load: puts an image that GDAL reads (a GeoTIFF, typically) into
// a GeoRaster table as one GeoRaster object: a row of the GeoRaster table,
// its georasterMetadata document and spatial extent, and its cells as raw
// blocks in the raster data table, band-interleaved by pixel, by line or
// band-sequential. For tests, demonstrations and people who want an image in
// the database.
//
// Blocks have the full block size: those at the right and bottom edges (and
// the last band block) are padded with zeros. Samples are stored in this
// machine's byte order, as the raw recomposer reads them. The password is
// never taken from the command line (other users see it there): it comes
// from CV_GEORASTER_PASSWORD, from the first line of --password-file, or
// from the terminal.
//
// A generation-3 wavelet file (an OG3 container, as tools/ovxencode writes)
// is stored as it is, with compression "CV-OG3": each block a container of
// its own holding the chunks of the subblocks that lie in it
// (og3_blocks.cpp). With --og2-blocks, IMAGE is a folder of generation-2
// block streams, stored as they are with compression "CV-OG2"
// (og2_blocks.cpp). With --jp2, a JP2 file is cut into JPEG 2000 data-bins,
// one block each, with compression "CV-JP2" (georaster_load_jp2.cpp).
#include <cpl_conv.h>
#include <gdal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "foundation/io/CVTextHelpers.h"
#include "georaster/blocks/RasterDataTableDelegate.h"
#include "georaster/blocks/TileIterator.h"
#include "georaster/db/CVOCIStatement.h"
#include "georaster/db/CVSqlDialect.h"
#include "georaster/model/GeoRasterImage.h"
#include "tools/georaster-load/og2_blocks.h"
#include "tools/georaster-load/og3_blocks.h"
#include "georaster_load_jp2.h"

using namespace Corvane;

namespace {

// The text names the defaults that Options holds, so a default changed in one place has to be
// changed in the other. It goes to standard output, and only for --help; bad arguments get a
// single line from fail instead.
const char kUsage[] =
    "usage: georaster-load [options] IMAGE\n"
    "Stores IMAGE (any raster GDAL reads) as a GeoRaster object with raw blocks;\n"
    "an OG3 wavelet file is stored as CV-OG3 blocks (the block size a multiple\n"
    "of its subblock side).\n"
    "  -d, --database TEXT      instance to log on to: \"host:port/name\" or \"name\"\n"
    "                           (default: CV_GEORASTER_DB)\n"
    "  -u, --user NAME          login (default: scott)\n"
    "  -p, --password-file F    the password is the first line of F (default:\n"
    "                           CV_GEORASTER_PASSWORD, else asked on the terminal)\n"
    "  -o, --owner NAME         schema of the tables (default: the login in upper case)\n"
    "  -t, --table NAME         GeoRaster table (default: IMAGES)\n"
    "  -c, --column NAME        its GeoRaster column (default: RASTER)\n"
    "  -k, --key-column NAME    integer column set to the raster id (default: ID; \"\": none)\n"
    "  -n, --name-column NAME   text column set to the file name (default: NAME; \"\": none)\n"
    "  -r, --rdt NAME           raster data table (default: IMAGES_RDT)\n"
    "  -i, --id N               raster id (default: one above the highest of the table)\n"
    "  -b, --block WxH[xB]      columns, rows and bands per block (default: 256x256, all bands)\n"
    "  -l, --interleave MODE    BIP, BIL or BSQ (default: BIP)\n"
    "      --replace            replace the object of that raster id, blocks included\n"
    "      --og2-blocks         IMAGE is a folder of generation-2 block streams\n"
    "                           (LEVEL_ROW_COLUMN.og2), stored as CV-OG2 blocks\n"
    "      --jp2                IMAGE is a JP2 file (RPCL order with PLT markers, as\n"
    "                           opj_compress -p RPCL -PLT writes it): store it as\n"
    "                           JPEG 2000 data-bin blocks (compression CV-JP2)\n"
    "  -q, --quiet              print nothing on success\n"
    "  -h, --help               this text\n";

// What the command line settled, passed on as const once parseArguments has returned. An owner
// left empty is filled in there from the login, while a database or image left empty ends the
// program. An empty keyColumn or nameColumn is a valid setting and leaves that column out of the
// INSERT.
struct Options {
  std::string database, user = "scott", passwordFile, owner, table = "IMAGES", column = "RASTER", keyColumn = "ID",
                        nameColumn = "NAME", rdt = "IMAGES_RDT", image;
  int64_t id = 0;
  bool haveId = false;
  uint32_t blockColumns = 256, blockRows = 256;
  uint16_t blockBands = 0;  // 0: all bands
  GeoRasterInterleaving interleaving = GeoRasterInterleaving::BIP;
  bool replace = false, quiet = false;
  bool og2Blocks = false;
  bool jp2 = false;
};

// Leaves through std::exit, which does not unwind the stack: a Session open in a caller is not
// destroyed and Session::end, with its commit, is not reached. Being [[noreturn]], it also lets a
// function such as password end on it without a return value.
[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "georaster-load: %s\n", message.c_str());
  std::exit(1);
}

// Zero is success and any other status ends the program. The text in what has to read as the
// subject of the message, as in "logging off failed with status 5".
void check(CV_STATUS status, const std::string& what) {
  if (status != 0) fail(what + " failed with status " + std::to_string(status));
}

// Each strtoul must consume at least one digit, and the character it stops at decides what
// follows. "512x256" leaves b at 0, which means all bands; "512x256x3" sets 3; "512x256x0" is
// refused, so that 0 keeps its one meaning. The options are written only after every check has
// passed.
bool parseBlock(const char* text, Options& o) {
  unsigned long w = 0, h = 0, b = 0;
  char* end = nullptr;
  w = std::strtoul(text, &end, 10);
  if (end == text || *end != 'x') return false;
  const char* p = end + 1;
  h = std::strtoul(p, &end, 10);
  if (end == p) return false;
  if (*end == 'x') {
    p = end + 1;
    b = std::strtoul(p, &end, 10);
    // The upper bound keeps the later cast to uint16_t exact.
    if (end == p || b == 0 || b > 65535) return false;
  }
  if (*end != 0 || w == 0 || h == 0 || w > 65536 || h > 65536) return false;
  o.blockColumns = (uint32_t)w;
  o.blockRows = (uint32_t)h;
  o.blockBands = (uint16_t)b;
  return true;
}

Options parseArguments(int argc, char** argv) {
  Options o;
  // The environment is read before the arguments, so --database overrides it.
  if (const char* db = std::getenv("CV_GEORASTER_DB")) o.database = db;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument and moves i past it, so the loop does not see the value as an option
    // or an image. The value is not inspected: after -n, even "-q" is taken as a name.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) fail("option " + a + " needs a value");
      return argv[++i];
    };
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (a == "-d" || a == "--database") {
      o.database = value();
    } else if (a == "-u" || a == "--user") {
      o.user = value();
    } else if (a == "-p" || a == "--password-file") {
      o.passwordFile = value();
    } else if (a == "-o" || a == "--owner") {
      o.owner = value();
    } else if (a == "-t" || a == "--table") {
      o.table = value();
    } else if (a == "-c" || a == "--column") {
      o.column = value();
    } else if (a == "-k" || a == "--key-column") {
      o.keyColumn = value();
    } else if (a == "-n" || a == "--name-column") {
      o.nameColumn = value();
    } else if (a == "-r" || a == "--rdt") {
      o.rdt = value();
    } else if (a == "-i" || a == "--id") {
      const char* v = value();
      char* end = nullptr;
      // strtoll reports overflow only through errno and does not reset it on success, so an older
      // error would otherwise reject a good number. Zero and negative ids are refused as well.
      errno = 0;
      o.id = std::strtoll(v, &end, 10);
      if (end == v || *end != 0 || errno != 0 || o.id <= 0) fail(std::string("not a raster id: ") + v);
      o.haveId = true;
    } else if (a == "-b" || a == "--block") {
      const char* v = value();
      if (!parseBlock(v, o)) fail(std::string("not a block size (WxH or WxHxB): ") + v);
    } else if (a == "-l" || a == "--interleave") {
      o.interleaving = interleavingFromString(toUpperString(value()).c_str());
      if (o.interleaving == GeoRasterInterleaving::Unknown) fail("the interleaving is BIP, BIL or BSQ");
    } else if (a == "--jp2") {
      o.jp2 = true;
    } else if (a == "--replace") {
      o.replace = true;
    } else if (a == "--og2-blocks") {
      o.og2Blocks = true;
    } else if (a == "-q" || a == "--quiet") {
      // Whatever else begins with a dash is an error, and there is no "--" to end the options. An
      // image called -a.tif has to be given as ./-a.tif.
      o.quiet = true;
    } else if (!a.empty() && a[0] == '-') {
      fail("unknown option " + a + " (see --help)");
    } else if (o.image.empty()) {
      o.image = a;
    } else {
      fail("one image at a time");
    }
  }
  if (o.image.empty()) fail("no image given (see --help)");
  if (o.database.empty()) fail("no database given (--database or CV_GEORASTER_DB)");
  // Worked out after the loop because -u may come after other options. With the default login
  // scott the owner becomes SCOTT.
  if (o.owner.empty()) o.owner = toUpperString(o.user.c_str());
  // The name is bound as text and compared with the rasterDataTable attribute, where letter case
  // counts, so one spelling is used for the lookup, the insert and the image.
  o.rdt = toUpperString(o.rdt.c_str());
  return o;
}

// The first source that is present wins: the file, then the environment, then the terminal. A
// password file that cannot be read, or has no line at all, ends the program and does not fall
// through to the next source.
std::string password(const Options& o) {
  if (!o.passwordFile.empty()) {
    std::ifstream in(o.passwordFile);
    std::string line;
    if (!in || !std::getline(in, line)) fail("cannot read the password file " + o.passwordFile);
    return line;
  }
  if (const char* p = std::getenv("CV_GEORASTER_PASSWORD")) return p;
  // Asks only when standard input is a terminal, so a script without a password ends with a
  // message and does not wait for an answer.
  if (isatty(0)) {
    const char* p = getpass(("password of " + o.user + ": ").c_str());
    if (p != nullptr) return p;
  }
  fail("no password (CV_GEORASTER_PASSWORD or --password-file)");
}

// The image's sample type and its size.
CVIDataType sampleType(GDALDataType t) {
  // GDAL's other types, the complex ones among them, become Invalid, which main turns into an
  // error before it logs on.
  switch (t) {
    case GDT_Byte:
      return CVIDataType::Uint8;
    case GDT_UInt16:
      return CVIDataType::Uint16;
    case GDT_Int16:
      return CVIDataType::Sint16;
    case GDT_UInt32:
      return CVIDataType::Uint32;
    case GDT_Int32:
      return CVIDataType::Sint32;
    case GDT_Float32:
      return CVIDataType::Float32;
    case GDT_Float64:
      return CVIDataType::Float64;
    default:
      return CVIDataType::Invalid;
  }
}

// Sets every sample of the pixel to the value, converted to its type.
void setAllSamples(CVIPixel& pixel, double value) {
  // The value is first converted to the sample's own type and then copied as bytes, so it has the
  // width and byte order of the stored samples. For a Uint16 sample, 255 fills two of the eight
  // bytes and the rest stay zero.
  for (uint16_t b = 0; b < pixel.getNumBands(); ++b) {
    CVISample& s = pixel.getSample(b);
    uint8_t bytes[8] = {};
    switch (s.getDataType()) {
      case CVIDataType::Uint8:
        bytes[0] = (uint8_t)value;
        break;
      case CVIDataType::Uint16: {
        const uint16_t v = (uint16_t)value;
        std::memcpy(bytes, &v, 2);
        break;
      }
      case CVIDataType::Sint16: {
        const int16_t v = (int16_t)value;
        std::memcpy(bytes, &v, 2);
        break;
      }
      case CVIDataType::Uint32: {
        const uint32_t v = (uint32_t)value;
        std::memcpy(bytes, &v, 4);
        break;
      }
      case CVIDataType::Sint32: {
        const int32_t v = (int32_t)value;
        std::memcpy(bytes, &v, 4);
        break;
      }
      case CVIDataType::Float32: {
        const float v = (float)value;
        std::memcpy(bytes, &v, 4);
        break;
      }
      // A Float64 sample takes the double unchanged.
      default:
        std::memcpy(bytes, &value, 8);
        break;
    }
    s.setValueBytes(bytes);
  }
}

// Runs a statement with the values bound in order (texts and 64-bit
// integers); the first column of the first row into *result when given.
struct Value {
  // Holds a pointer to the caller's variable, not a copy, so that variable must stay alive and in
  // place until run has returned. The list {id, o.rdt} binds :1 to the eight bytes of id and :2 to
  // the characters of o.rdt, their length given by size without a terminating zero.
  const void* value;
  int32_t size;
  uint16_t type;
  Value(const std::string& t) : value(t.data()), size((int32_t)t.size()), type(SQLT_CHR) {}
  Value(const int64_t& i) : value(&i), size(8), type(SQLT_INT) {}
};
// The first status that is not zero is kept and the steps after it are skipped, so the caller sees
// the original error. Values go to the placeholders by position, the first to :1.
CV_STATUS run(CVOCIConnection& cnx, const std::string& sql, const std::vector<Value>& values,
              int64_t* result = nullptr) {
  CVOCIStatement st(cnx);
  CV_STATUS s = prepareStatement(st, cnx.getLogWriter(), [&] { return sql; });
  for (const Value& v : values)
    if (s == 0) s = st.bindVar(v.value, v.size, v.type);
  // A query is executed first, then its output variable is defined and one row fetched. The SQL
  // has to yield a row with a non-null integer, which the COUNT and COALESCE(MAX) queries below do
  // even on an empty table.
  if (result != nullptr) {
    if (s == 0) s = st.execute();
    if (s == 0) s = st.defineVar(result, sizeof *result, SQLT_INT);
    if (s == 0) s = st.fetch();
    return s;
  }
  // OCI runs a statement that is not a query as many times as its iteration count says, so it is
  // set to one here.
  st.m_iters = 1;
  return s == 0 ? st.execute() : s;
}

// Writes every message of the database layer to standard error.
class StderrLog : public CVIOLogWriterInf {
 public:
  // The level is stored and handed back but does not filter anything: write prints whatever it is
  // given.
  void setLevel(uint32_t level) override { m_level = level; }
  uint32_t getLevel() override { return m_level; }
  void write(uint32_t, const char* text) override { std::fprintf(stderr, "georaster-load: %s\n", text); }

 private:
  uint32_t m_level = 3;
};

// Logs on, makes the object row of the raster (replacing one of that id
// when asked to) and the GeoRaster image over it, with its old blocks gone.
struct Session {
  // Used in a fixed order: begin, then the properties and blocks through image, then end. The id
  // and name stay readable after end for the closing message, but image does not.
  CVOCIConnection cnx;
  StderrLog log;
  int64_t id = 0;
  std::string name;
  GeoRasterImage* image = nullptr;

  void begin(const Options& o);
  // Releases the image, commits and logs off.
  void end();
};

// Works from the outside in: logon, choice of id, removal of what is in the way, the new object
// row, and last the image over that row. Each step ends the program on failure, so a caller that
// gets control back has a usable image.
void Session::begin(const Options& o) {
  cnx.setLogWriter(&log);
  {
    std::string secret = password(o);
    check(cnx.initialize(o.user.c_str(), secret.c_str(), o.database.c_str()), "preparing the logon");
    std::fill(secret.begin(), secret.end(), '\0');
  }
  check(cnx.connect(), "logging on to " + o.database);

  const CVSqlDialect& d = backendDialect();
  const std::string table = d.qualifiedName(o.owner.c_str(), o.table.c_str());
  const std::string rdt = d.qualifiedName(o.owner.c_str(), o.rdt.c_str());
  const char* col = o.column.c_str();
  // A GeoRaster object is identified by its raster data table together with its raster id, so both
  // are compared. Statements using this text must give the table the alias gt and bind the id
  // first and the table name second.
  const std::string objectRow = " WHERE " + d.objectAttribute("gt", col, "rasterID") + " = :1 AND " +
                                d.objectAttribute("gt", col, "rasterDataTable") + " = :2";
  id = o.id;
  // The highest id is taken over the whole GeoRaster table, whatever raster data table its objects
  // use. Ids 3 and 7 give 8; an empty table has a null MAX, which COALESCE turns into 0, giving 1.
  if (!o.haveId) {
    check(
        run(cnx, "SELECT COALESCE(MAX(" + d.objectAttribute("gt", col, "rasterID") + "), 0) + 1 FROM " + table + " gt",
            {}, &id),
        "finding a free raster id");
  }
  int64_t existing = 0;
  check(run(cnx, "SELECT COUNT(*) FROM " + table + " gt" + objectRow, {id, o.rdt}, &existing),
        "looking for raster " + std::to_string(id));
  // Without --replace the program stops here, before either DELETE has run.
  if (existing != 0) {
    if (!o.replace) fail("raster " + std::to_string(id) + " of " + o.rdt + " exists (--replace replaces it)");
    check(run(cnx, "DELETE FROM " + table + " gt" + objectRow, {id, o.rdt}), "removing the old object");
  }
  // Blocks of that raster id are replaced with it (a failed earlier load
  // may have left some).
  check(run(cnx, "DELETE FROM " + rdt + " WHERE rasterID = :1", {id}), "removing old blocks");

  // The object row: a GeoRaster object without metadata yet.
  const char* slash = std::strrchr(o.image.c_str(), '/');
  // "/data/a.tif" becomes "a.tif"; a name without a slash is used whole. It fills the name column
  // and later becomes the ID in the metadata.
  name = slash ? slash + 1 : o.image;
  std::string columns, values;
  std::vector<Value> binds;
  int slot = 0;
  // Adds a column, its placeholder and its value together, so that slot equals the number of
  // values bound so far. With both optional columns the values read ":1, :2, SDO_GEORASTER(20001,
  // NULL, :3, :4, NULL)"; with the key column switched off they read ":1, SDO_GEORASTER(20001,
  // NULL, :2, :3, NULL)".
  auto add = [&](const std::string& column, const Value& v) {
    columns += d.identifier(column.c_str()) + ", ";
    values += ":" + std::to_string(++slot) + ", ";
    binds.push_back(v);
  };
  if (!o.keyColumn.empty()) add(o.keyColumn, id);
  if (!o.nameColumn.empty()) add(o.nameColumn, name);
  columns += d.identifier(col);
  values += "SDO_GEORASTER(20001, NULL, :" + std::to_string(slot + 1) + ", :" + std::to_string(slot + 2) + ", NULL)";
  // The table name goes before the id, the order in which the constructor text above numbers them.
  // This is the reverse of objectRow.
  binds.push_back(o.rdt);
  binds.push_back(id);
  check(run(cnx, "INSERT INTO " + table + " (" + columns + ") VALUES (" + values + ")", binds),
        "inserting the GeoRaster object");

  // Its properties and metadata document.
  image = GeoRasterImage::create();
  if (image == nullptr) fail("out of memory");
  check(image->initialize(cnx, o.rdt.c_str(), id, 0), "setting up the GeoRaster object");
}

// The image is released while the connection is still open, and the commit comes before the
// logoff. The object row, metadata and blocks are all written by then, so one commit covers the
// whole raster.
void Session::end() {
  image->release();
  image = nullptr;
  if (OCITransCommit(cnx.getSvcCtxH(), cnx.getErrorH(), 0) != OCI_SUCCESS) fail("committing failed");
  check(cnx.disconnect(), "logging off");
}

// An OG3 file as CV-OG3 blocks of the given block size, the object's
// properties those its reader gives.
int storeOG3(const Options& o, OG3BlockSource& og3) {
  // A subblock's chunks go into one block, so block edges may not cut through a subblock. With a
  // side of 64, 256 columns pass and 100 are refused, since 36 would be left over. The test for
  // zero comes first because the remainder would divide by it, and all of this runs before the
  // logon.
  const uint32_t side = og3.subblockSide();
  if (side == 0 || o.blockColumns % side != 0 || o.blockRows % side != 0)
    fail("the block size of an OG3 image is a multiple of its subblock side " + std::to_string(side));
  Session session;
  session.begin(o);
  GeoRasterImage* image = session.image;
  const CVIPixel& pixel = og3.pixel();
  check(image->setProperties(pixel, og3.width(), og3.height(), og3.levels()), "setting the image properties");
  // All bands go into one block here, whatever --block says about bands, and --interleave is not
  // consulted either.
  image->setBlockSizes(o.blockColumns, o.blockRows, pixel.getNumBands());
  image->setInterleaving(GeoRasterInterleaving::BIP);
  image->setCompression(GeoRasterCompression::OG3);
  image->setID(session.name.c_str());
  if (const CVIGeoCoord* geo = og3.geoCoord()) check(image->setGeoCoord(*geo), "setting the georeferencing");
  // Comes after all the setters, so that the stored document contains what they set.
  check(image->saveProperties(), "storing the metadata");
  RasterDataTableDelegate* delegate = image->getDelegate();
  OG3SplitSummary summary;
  // The lambda is called with one finished container at a time and writes it as one block. The
  // stream is closed even after a short write, and a short write is reported ahead of the status
  // of the close.
  check(og3.split(o.blockColumns, o.blockRows,
                  [&](const RasterBlockKey& key, const uint8_t* bytes, uint32_t length) -> CV_STATUS {
                    CVIOStreamInf* stream = nullptr;
                    CV_STATUS s = delegate->createTileStream(key, &stream);
                    if (s != CV_OK) return s;
                    const uint32_t written = stream->write(bytes, length);
                    s = delegate->closeStream(&stream);
                    return written != length ? CV_FAILURE : s;
                  },
                  summary),
        "storing the blocks");
  session.end();
  if (!o.quiet)
    std::printf("raster %lld of %s: %u x %u pixels, %u bands, %u levels, %llu CV-OG3 blocks of %u x %u\n",
                (long long)session.id, o.rdt.c_str(), og3.width(), og3.height(), (unsigned)pixel.getNumBands(),
                (unsigned)og3.levels(), (unsigned long long)summary.blocks, o.blockColumns, o.blockRows);
  return 0;
}

// A folder of generation-2 block streams as CV-OG2 blocks, the object's
// properties those of the header block.
int storeOG2(const Options& o) {
  OG2BlockFiles og2;
  std::string error;
  // The folder is read and checked before the logon, so an unsuitable one ends the program without
  // touching the database.
  if (!og2.open(o.image, error)) fail(error);
  Session session;
  session.begin(o);
  GeoRasterImage* image = session.image;
  const CVIPixel& pixel = og2.pixel();
  check(image->setProperties(pixel, og2.width(), og2.height(), og2.levels()), "setting the image properties");
  image->setBlockSizes(o.blockColumns, o.blockRows, pixel.getNumBands());
  image->setInterleaving(GeoRasterInterleaving::BIP);
  image->setCompression(GeoRasterCompression::OG2);
  image->setID(session.name.c_str());
  if (const CVIGeoCoord* geo = og2.geoCoord()) check(image->setGeoCoord(*geo), "setting the georeferencing");
  check(image->saveProperties(), "storing the metadata");
  RasterDataTableDelegate* delegate = image->getDelegate();
  for (const OG2BlockFiles::File& f : og2.files()) {
    std::ifstream in(f.path, std::ios::binary);
    // The extra parentheses around the first iterator keep the line from being parsed as a
    // function declaration.
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that could not be opened has its fail bit set without end of file, so it is caught
    // here and not stored as an empty block.
    if (!in.good() && !in.eof()) fail("cannot read " + f.path);
    CVIOStreamInf* stream = nullptr;
    check(delegate->createTileStream(f.key, &stream), "creating the block of " + f.path);
    const uint32_t written = stream->write(reinterpret_cast<const uint8_t*>(bytes.data()), (uint32_t)bytes.size());
    const CV_STATUS closed = delegate->closeStream(&stream);
    if (written != bytes.size()) fail("writing the block of " + f.path + " stopped short");
    check(closed, "closing the block of " + f.path);
  }
  session.end();
  if (!o.quiet)
    std::printf("raster %lld of %s: %u x %u pixels, %u bands, %u levels, %zu CV-OG2 blocks\n", (long long)session.id,
                o.rdt.c_str(), og2.width(), og2.height(), (unsigned)pixel.getNumBands(), (unsigned)og2.levels(),
                og2.files().size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parseArguments(argc, argv);
  // The kinds of input are tried in order: a folder of blocks when asked for, then an OG3
  // container, then whatever GDAL can open. A failed og3.open is no error but means that the image
  // is of another kind; with --jp2 it is not tried at all.
  if (o.og2Blocks) return storeOG2(o);
  OG3BlockSource og3;
  if (!o.jp2 && og3.open(o.image)) return storeOG3(o, og3);
  GDALAllRegister();
  // GDAL's own messages are silenced just for the open, so that a failure prints only this
  // program's line.
  CPLPushErrorHandler(CPLQuietErrorHandler);
  GDALDatasetH ds = GDALOpen(o.image.c_str(), GA_ReadOnly);
  CPLPopErrorHandler();
  if (ds == nullptr) fail("GDAL cannot read " + o.image);
  const uint32_t width = (uint32_t)GDALGetRasterXSize(ds), height = (uint32_t)GDALGetRasterYSize(ds);
  const int bandCount = GDALGetRasterCount(ds);
  if (bandCount < 1 || bandCount > 65535) fail("the image has no bands");
  const uint16_t bands = (uint16_t)bandCount;
  const GDALDataType gdalType = GDALGetRasterDataType(GDALGetRasterBand(ds, 1));
  const CVIDataType type = sampleType(gdalType);
  if (type == CVIDataType::Invalid) fail(std::string("unsupported sample type ") + GDALGetDataTypeName(gdalType));
  // Pixel description, buffer and read request all carry a single sample type, so every band must
  // share that of band 1. GDAL numbers bands from 1, hence the start at 2.
  for (int b = 2; b <= bandCount; ++b)
    if (GDALGetRasterDataType(GDALGetRasterBand(ds, b)) != gdalType) fail("the bands differ in sample type");
  std::string jp2Error;
  // The split comes before the logon, so a JP2 file that cannot be used leaves the database alone.
  // Size, sample type and georeferencing still come from GDAL.
  if (o.jp2 && !splitJp2ForLoad(o.image, jp2Error)) fail(jp2Error);
  const uint16_t bandBlock = o.blockBands ? o.blockBands : bands;
  const uint32_t sampleBytes = (uint32_t)GDALGetDataTypeSizeBytes(gdalType);

  Session session;
  session.begin(o);
  GeoRasterImage* image = session.image;
  const int64_t id = session.id;
  const std::string& name = session.name;
  // Two bands, or four and more, count as multispectral.
  const CVIColorSpace space = bands == 1   ? CVIColorSpace::Grayscale
                              : bands == 3 ? CVIColorSpace::RGB
                                           : CVIColorSpace::Multispectral;
  const CVIPixel pixel(space, bands, type);
  check(image->setProperties(pixel, width, height, 0), "setting the image properties");
  image->setBlockSizes(o.blockColumns, o.blockRows, bandBlock);
  image->setInterleaving(o.interleaving);
  image->setCompression(GeoRasterCompression::None);
  // Replaces the block size and compression set just above. A tile larger than the image is cut
  // down to it: 1024 x 1024 tiles on a 700 x 500 image give 700 x 500. The comparison is made in
  // 64 bits because tile and image sizes differ in signedness.
  if (o.jp2) {
    int32_t tw = 0, th = 0;
    jp2TileSize(tw, th);
    image->setBlockSizes((uint32_t)std::min<int64_t>(tw, width), (uint32_t)std::min<int64_t>(th, height), bands);
    image->setCompression(GeoRasterCompression::JP2);
  }
  image->setID(name.c_str());
  double gt[6];
  const bool referenced = GDALGetGeoTransform(ds, gt) == CE_None;
  if (referenced) {
    CVIGeoCoord geo;
    geo.setFromGdalGeoTransform(gt);
    const char* wkt = GDALGetProjectionRef(ds);
    // GDAL returns an empty text for an image without a coordinate system, which is passed on as
    // null.
    geo.setWKT(wkt && *wkt ? wkt : nullptr);
    check(image->setGeoCoord(geo), "setting the georeferencing");
  }
  int hasNoData = 0;
  // The value of band 1 stands for all bands. hasNoData tells whether there is one, since the
  // returned number alone cannot.
  const double noData = GDALGetRasterNoDataValue(GDALGetRasterBand(ds, 1), &hasNoData);
  if (hasNoData) {
    CVIPixel value(pixel);
    setAllSamples(value, noData);
    check(image->setNoDataPixel(&value), "setting the no-data value");
  }
  check(image->saveProperties(), "storing the metadata");
  // An SRID that cannot be looked up only causes a warning, and the load goes on. wkt starts as
  // null, so freeing it is harmless when nothing was fetched.
  if (image->getSRID() != 0) {
    char* wkt = nullptr;
    if (image->fetchWKT(image->getSRID(), &wkt) != 0)
      std::fprintf(stderr, "georaster-load: warning: SRID %u has no coordinate system in MDSYS.cs_srs\n",
                   image->getSRID());
    std::free(wkt);
  }

  if (o.jp2) {
    Jp2BlockCount stored;
    if (!storeJp2Blocks(*image->getDelegate(), stored, jp2Error)) fail(jp2Error);
    session.end();
    GDALClose(ds);
    if (!o.quiet)
      std::printf("raster %lld of %s: %u x %u pixels, %u bands, %llu data-bin blocks of %llu bytes, CV-JP2\n",
                  (long long)id, o.rdt.c_str(), width, height, (unsigned)bands, (unsigned long long)stored.blocks,
                  (unsigned long long)stored.bytes);
    return 0;
  }

  // The blocks.
  const uint64_t blockBytes = (uint64_t)o.blockColumns * o.blockRows * bandBlock * sampleBytes;
  if (blockBytes > 0xFFFFFFFFull) fail("blocks of more than 4 GB");
  std::vector<uint8_t> buffer((size_t)blockBytes);
  std::vector<int> bandMap(bandBlock);
  SimpleTileIterator blocks(o.blockColumns, o.blockRows, bandBlock, width, height, bands, 0, true);
  RasterDataTableDelegate* delegate = image->getDelegate();
  uint64_t count = 0;
  for (check(blocks.first(), "walking the blocks"); !blocks.isDone(); check(blocks.next(), "walking the blocks")) {
    const RasterBlockKey& key = *blocks.getTileKey();
    const uint32_t x0 = (uint32_t)key.x0, y0 = (uint32_t)key.y0;
    // Only the part inside the image is read. At a width of 600 and blocks of 256 columns, the
    // third block starts at 512 and has w = 88.
    const uint32_t w = std::min<uint32_t>(o.blockColumns, width - x0), h = std::min<uint32_t>(o.blockRows, height - y0);
    const int firstBand = (int)(key.bandBlockNumber * bandBlock);
    // The last band block may be short too. Seven bands in blocks of three give a third block with
    // firstBand 6 and n = 1, and bandMap[0] becomes 7, counted from 1 as GDAL does.
    const int n = std::min<int>(bandBlock, bandCount - firstBand);
    for (int b = 0; b < n; ++b) bandMap[b] = firstBand + b + 1;
    // The buffer is reused, so without this the padding of an edge block would contain samples of
    // the block before.
    std::fill(buffer.begin(), buffer.end(), 0);
    const GSpacing s = sampleBytes, cw = o.blockColumns, rh = o.blockRows, bb = bandBlock;
    // Byte distances between neighbouring pixels, lines and bands. They come from the full block
    // size, not from w, h and n, so a partial block leaves its padding in the right places. For
    // 256 x 256 x 3 blocks of two-byte samples, BSQ has 2, 512 and 131072, BIP 6, 1536 and 2, and
    // BIL 2, 1536 and 512.
    GSpacing pixelSpace = s, lineSpace = cw * s, bandSpace = cw * rh * s;  // BSQ
    if (o.interleaving == GeoRasterInterleaving::BIP) {
      pixelSpace = bb * s;
      lineSpace = cw * bb * s;
      bandSpace = s;
    } else if (o.interleaving == GeoRasterInterleaving::BIL) {
      lineSpace = bb * cw * s;
      bandSpace = cw * s;
    }
    // Source and buffer have the same size and sample type, so GDAL neither resamples nor
    // converts.
    if (GDALDatasetRasterIOEx(ds, GF_Read, (int)x0, (int)y0, (int)w, (int)h, buffer.data(), (int)w, (int)h, gdalType, n,
                              bandMap.data(), pixelSpace, lineSpace, bandSpace, nullptr) != CE_None)
      fail("GDAL cannot read the block at column " + std::to_string(x0) + ", row " + std::to_string(y0));
    CVIOStreamInf* stream = nullptr;
    check(delegate->createTileStream(key, &stream), "creating block " + std::to_string(count));
    const uint32_t written = stream->write(buffer.data(), (uint32_t)buffer.size());
    const CV_STATUS closed = delegate->closeStream(&stream);
    if (written != buffer.size()) fail("writing block " + std::to_string(count) + " stopped short");
    check(closed, "closing block " + std::to_string(count));
    ++count;
  }
  session.end();
  GDALClose(ds);
  if (!o.quiet)
    std::printf("raster %lld of %s: %u x %u pixels, %u bands, %llu blocks of %u x %u x %u, %s\n", (long long)id,
                o.rdt.c_str(), width, height, (unsigned)bands, (unsigned long long)count, o.blockColumns, o.blockRows,
                (unsigned)bandBlock, interleavingToString(o.interleaving));
  return 0;
}
