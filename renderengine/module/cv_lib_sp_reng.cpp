// cv_lib_sp_reng: the rendering engine component. It serves the engine, the
// memory object and stream classes every component creates by class id, the
// data sources and the reference-list classes, and registers the data
// sources and reference-list classes in the categories through which the
// engine finds them. A category lists its newest member first, so after
// registration the data sources appear in the reverse of the table's order;
// no two share a protocol and dialect, so that order decides nothing.
#include "foundation/com/CVComModule.h"
#include "renderengine/com/CVvMemoryObject.h"
#include "renderengine/com/CVvStreamWrapper.h"
#include "renderengine/engine/CVvContentEngine.h"
#include "renderengine/sources/CVvBrentaDataSource.h"
#include "renderengine/sources/CVvDatabaseDataSource.h"
#include "renderengine/sources/CVvHTTPDataSource.h"
#include "renderengine/sources/CVvSimpleFileDataSource.h"
#include "renderengine/zel/ZELContentImp.h"
#include "renderengine/zel/ZelContentProxy.h"

using namespace Corvane;

namespace {

const CVComClassEntry kClasses[] = {
    {&CLSID_CVRenderingEngine, &comCreateInstance<CVvContentEngine>, "Corvane Content Engine", 0, 0},
    {&CLSID_CVMemoryObject, &comCreateInstance<CVvMemoryObject>, "Corvane Memory Object", 0, 0},
    {&CLSID_CVFileDataSource, &comCreateInstance<CVvSimpleFileDataSource>, "Corvane File DataSource", 0, 0},
    {&CLSID_CVFtpDataSource, &comCreateInstance<CVvHTTPDataSource>, "Corvane HTTP DataSource", 0, 0},
    {&CLSID_CVHttpDataSource, &comCreateInstance<CVvHTTPDataSource>, "Corvane HTTP DataSource", 0, 0},
    {&CLSID_CVHttpsDataSource, &comCreateInstance<CVvHTTPDataSource>, "Corvane HTTP DataSource", 0, 0},
    {&CLSID_CVBrentaHttpDataSource, &comCreateInstance<CVvBrentaDataSource>, "Corvane Brenta DataSource", 0, 0},
    {&CLSID_CVBrentaCvcsDataSource, &comCreateInstance<CVvBrentaDataSource>, "Corvane Brenta DataSource", 0, 0},
    {&CLSID_CVBrentaCvcssDataSource, &comCreateInstance<CVvBrentaDataSource>, "Corvane Brenta DataSource", 0, 0},
    {&CLSID_CVBrentaHttpsDataSource, &comCreateInstance<CVvBrentaDataSource>, "Corvane Brenta DataSource", 0, 0},
    {&CLSID_CVDatabaseDataSource, &comCreateInstance<CVvDatabaseDataSource>, "Corvane Database DataSource", 0, 0},
    {&CLSID_CVFileStream, &comCreateInstance<CVvFileStream>, "CV File Stream", 0, 0},
    {&CLSID_CVMemStream, &comCreateInstance<CVvMemStream>, "CV Memory Stream", 0, 0},
    {&CLSID_CVZelContentImp, &comCreateInstance<ZELContentImp>, "ZEL Content Imp", 0, 0},
    {&CLSID_CVZelContentProxy, &comCreateInstance<ZelContentProxy>, "ZEL Content Proxy", 0, 0},
    {nullptr, nullptr, nullptr, 0, 0},
};

const CVComDataSourceEntry kDataSources[] = {
    {&CLSID_CVFileDataSource, &CATID_CVDataSourcePlugins, "file", ""},
    {&CLSID_CVFtpDataSource, &CATID_CVDataSourcePlugins, "ftp", ""},
    {&CLSID_CVHttpDataSource, &CATID_CVDataSourcePlugins, "http", ""},
    {&CLSID_CVHttpsDataSource, &CATID_CVDataSourcePlugins, "https", ""},
    {&CLSID_CVBrentaHttpDataSource, &CATID_CVDataSourcePlugins, "http", "CVCS 3.0"},
    {&CLSID_CVBrentaHttpsDataSource, &CATID_CVDataSourcePlugins, "https", "CVCS 3.0"},
    {&CLSID_CVBrentaCvcsDataSource, &CATID_CVDataSourcePlugins, "cvcs", "CVCS 3.0"},
    {&CLSID_CVBrentaCvcssDataSource, &CATID_CVDataSourcePlugins, "cvcss", "CVCS 3.0"},
    {&CLSID_CVDatabaseDataSource, &CATID_CVDataSourcePlugins, "oracle", ""},
    {nullptr, nullptr, nullptr, nullptr},
};

const CVComCategoryEntry kCategories[] = {
    {&CLSID_CVZelContentImp, &CATID_CVContentImpPlugins, nullptr, "zel", "image/x-zel-image", nullptr, nullptr,
     false},
    {&CLSID_CVZelContentProxy, &CATID_CVContentProxyPlugins, nullptr, "zel", "image/x-zel-image", nullptr, nullptr,
     false},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, false},
};

CVComDllInfo g_dllInfo(kClasses, kCategories, kDataSources);

}  // namespace

CV_COM_MODULE(g_dllInfo)
