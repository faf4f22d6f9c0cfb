/*
 * Collects typed records about a failure in the installed StatusData instance. statusDataBegin
 * opens a list with the status as its first record, the add functions append values, and
 * statusDataEnd publishes the list as the last completed one. The instance owns both lists and
 * their records. Without an instance nothing is recorded.
 */
#include "foundation/support/CVStatusData.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace Corvane {

namespace {
StatusData* g_statusData = nullptr;

template <class R, class A>
StatusData::Record* newRecord(const A& arg) {
  StatusData::Record* record = new (std::nothrow) R(arg);
  if (record == nullptr) throw CVUtilException(CV_OUT_OF_MEMORY);
  return record;
}
}  // namespace

StatusData::RecordString::RecordString(const char* text) : Record(6) {
  m_text = strdup(text ? text : "");
  if (m_text == nullptr) throw CVUtilException(CV_OUT_OF_MEMORY);
}

StatusData::RecordString::~RecordString() { std::free(m_text); }

void StatusData::destroy(List* list) {
  if (list == nullptr) return;
  // The list holds raw pointers, so each record is deleted by itself; the virtual destructor frees
  // what the derived record owns.
  for (Record* r : *list) delete r;
  delete list;
}

StatusData::~StatusData() {
  destroy(m_building);
  destroy(m_last);
}

StatusData* statusDataInstance() { return g_statusData; }
void setStatusDataInstance(StatusData* instance) { g_statusData = instance; }

const StatusData::List* statusDataBegin(CV_STATUS status) {
  StatusData* sd = g_statusData;
  if (sd == nullptr) return nullptr;
  StatusData::destroy(sd->m_last);
  sd->m_last = nullptr;
  // A list that was begun but never ended is discarded here.
  StatusData::destroy(sd->m_building);
  sd->m_building = new (std::nothrow) StatusData::List();
  if (sd->m_building == nullptr) throw CVUtilException(CV_OUT_OF_MEMORY);
  StatusData::append(newRecord<StatusData::RecordStatus>(status));
  return sd->m_building;
}

// Takes ownership of the record: it is deleted when no list is open or when the list cannot grow.
void StatusData::append(Record* record) {
  StatusData* sd = g_statusData;
  if (sd == nullptr || sd->m_building == nullptr) {
    delete record;
    return;
  }
  try {
    sd->m_building->push_back(record);
  } catch (const std::bad_alloc&) {
    delete record;
    throw CVUtilException(CV_OUT_OF_MEMORY);
  }
}

void statusDataAddInt32(int32_t value) {
  if (g_statusData != nullptr) StatusData::append(newRecord<StatusData::RecordInt32>(value));
}

void statusDataAddString(const char* text) {
  if (g_statusData != nullptr) StatusData::append(newRecord<StatusData::RecordString>(text));
}

void statusDataAddFileSpec(const CVFileSpec& spec) {
  if (g_statusData != nullptr) StatusData::append(newRecord<StatusData::RecordFileSpec>(spec));
}

void statusDataEnd() {
  StatusData* sd = g_statusData;
  if (sd == nullptr) return;
  // Without an open list the last completed one is kept.
  if (sd->m_building != nullptr) {
    StatusData::destroy(sd->m_last);
    sd->m_last = sd->m_building;
  }
  sd->m_building = nullptr;
}

CV_STATUS statusDataForFile(CV_STATUS status, const CVFileSpec& spec) {
  try {
    statusDataBegin(status);
    statusDataAddFileSpec(spec);
    statusDataEnd();
  } catch (...) {
  }
  return status;
}

}  // namespace Corvane
