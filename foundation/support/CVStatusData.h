// A typed side channel for the values that fill the placeholders (%u, %d, %f,
// %s, %F) of a failure's message text. Nothing in the libraries creates the
// process-wide instance; while it is absent every call is a no-op. A host that
// installs one receives the values of the last completed status.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/io/CVFilePath.h"
#include "foundation/support/CVStatus.h"

namespace Corvane {

class StatusData {
 public:
  class Record {
   public:
    explicit Record(uint32_t type) : m_type(type) {}
    virtual ~Record() {}
    uint32_t type() const { return m_type; }

   private:
    uint32_t m_type;
  };
  class RecordStatus : public Record {
   public:
    explicit RecordStatus(CV_STATUS status) : Record(2), m_status(status) {}
    CV_STATUS status() const { return m_status; }

   private:
    CV_STATUS m_status;
  };
  class RecordInt32 : public Record {
   public:
    explicit RecordInt32(int32_t value) : Record(4), m_value(value) {}
    int32_t value() const { return m_value; }

   private:
    int32_t m_value;
  };
  class RecordString : public Record {
   public:
    // CVUtilException(8) when the copy cannot be allocated.
    explicit RecordString(const char* text);
    ~RecordString() override;
    RecordString(const RecordString&) = delete;
    RecordString& operator=(const RecordString&) = delete;
    const char* text() const { return m_text; }

   private:
    char* m_text = nullptr;
  };
  class RecordFileSpec : public Record {
   public:
    explicit RecordFileSpec(const CVFileSpec& spec) : Record(7), m_spec(spec) {}
    const CVFileSpec& fileSpec() const { return m_spec; }

   private:
    CVFileSpec m_spec;
  };
  typedef std::vector<Record*> List;

  StatusData() {}
  ~StatusData();
  StatusData(const StatusData&) = delete;
  StatusData& operator=(const StatusData&) = delete;

  // The records of the last completed status (null when none).
  const List* lastCompleted() const { return m_last; }
  const List* underConstruction() const { return m_building; }

 private:
  friend const StatusData::List* statusDataBegin(CV_STATUS);
  friend void statusDataAddInt32(int32_t);
  friend void statusDataAddString(const char*);
  friend void statusDataAddFileSpec(const CVFileSpec&);
  friend void statusDataEnd();
  static void destroy(List* list);
  static void append(Record* record);

  List* m_building = nullptr;
  List* m_last = nullptr;
};

// The process-wide instance (null unless a host installs one; the caller keeps
// ownership).
StatusData* statusDataInstance();
void setStatusDataInstance(StatusData* instance);

// Deletes the last completed list and starts a new one with the status; the
// new list (null without an instance). Allocation failures throw
// CVUtilException(8).
const StatusData::List* statusDataBegin(CV_STATUS status);
void statusDataAddInt32(int32_t value);
void statusDataAddString(const char* text);
void statusDataAddFileSpec(const CVFileSpec& spec);
// The list under construction becomes the last completed one.
void statusDataEnd();
// A whole list of the status and the file it concerns, for a file that
// could not be used; a list that cannot be built is dropped. Returns status.
CV_STATUS statusDataForFile(CV_STATUS status, const CVFileSpec& spec);

}  // namespace Corvane
