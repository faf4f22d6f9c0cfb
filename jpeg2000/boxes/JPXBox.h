// The boxes of a JP2/JPX file that this component keeps as objects: XML,
// uuid, label, number list and association boxes, read from a file's top
// level and written back by the writers, and raw pass-through of a stream of
// complete boxes. Every box owns what it holds; a JPXBoxList owns its boxes.
//
// Reading keeps a uuid box's 16 id bytes at the front of its data (the id
// itself stays absent), so that writing it back gives the same bytes.
// Association boxes nest; readers stop at kMaxAssocDepth levels. A sub-box
// of a type without a class is skipped, never stored as an empty child.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/io/CVIOStream.h"
#include "foundation/support/CVStatus.h"
#include "platform/jp2kit/JP2KitBoxes.h"

namespace Corvane {

class JPXBox {
 public:
  enum Kind : int32_t {
    KIND_XML = 1,
    KIND_UUID = 2,
    KIND_LABEL = 3,
    KIND_NLIST = 4,
    KIND_ASSOC = 5,
    KIND_RAW = 6,
  };
  // Association boxes nested deeper than this are refused.
  static constexpr int32_t kMaxAssocDepth = 16;

  JPXBox() {}
  JPXBox(const JPXBox&) = delete;
  JPXBox& operator=(const JPXBox&) = delete;
  virtual ~JPXBox() {}
  virtual int32_t getKind() const = 0;
  // Writes the box and what it holds at the top level of target when one is
  // given, else inside parent. 3001 without either, 50005 when a write fails.
  virtual CV_STATUS write(jp2kit::FamilyTarget* target, jp2kit::OutputBox* parent) = 0;
  // Reads the box's content; association and raw boxes answer 6 (they are
  // built by Jpeg2000ReaderSource::makeBox and by init).
  virtual CV_STATUS read(jp2kit::InputBox& box) = 0;

 protected:
  static CV_STATUS openOutput(jp2kit::OutputBox& out, jp2kit::FamilyTarget* target, jp2kit::OutputBox* parent,
                              uint32_t type);
  // Writes one box of the type holding the bytes.
  static CV_STATUS writeBytes(jp2kit::FamilyTarget* target, jp2kit::OutputBox* parent, uint32_t type,
                              const uint8_t* data, size_t length);
};

// Ordered, growable, owning; room for 256 boxes at first.
class JPXBoxList {
 public:
  JPXBoxList() { m_boxes.reserve(256); }
  JPXBoxList(const JPXBoxList&) = delete;
  JPXBoxList& operator=(const JPXBoxList&) = delete;

  // Takes ownership; a null box is refused (false). Throws
  // CVUtilException(8) when the list cannot grow (the box is then deleted).
  bool append(JPXBox* box);
  uint32_t getCount() const { return uint32_t(m_boxes.size()); }
  // Null past the end.
  JPXBox* get(uint32_t index) const { return index < m_boxes.size() ? m_boxes[index].get() : nullptr; }
  void clear() { m_boxes.clear(); }

 private:
  std::vector<std::unique_ptr<JPXBox>> m_boxes;
};

// Copies throw CVUtilException(8) when memory runs out.
class JPXBoxXML : public JPXBox {
 public:
  int32_t getKind() const override { return KIND_XML; }
  CV_STATUS write(jp2kit::FamilyTarget* target, jp2kit::OutputBox* parent) override;
  CV_STATUS read(jp2kit::InputBox& box) override;

  void setData(const uint8_t* data, size_t length);
  // The text without its terminator.
  void setText(const char* text);
  const uint8_t* getData() const { return m_data.data(); }
  size_t getLength() const { return m_data.size(); }

 private:
  std::vector<uint8_t> m_data;
};

class JPXBoxUUID : public JPXBox {
 public:
  int32_t getKind() const override { return KIND_UUID; }
  CV_STATUS write(jp2kit::FamilyTarget* target, jp2kit::OutputBox* parent) override;
  CV_STATUS read(jp2kit::InputBox& box) override;

  void setId(const uint8_t id[16]);
  // Null when absent (always after read: the id is in the data).
  const uint8_t* getId() const { return m_hasId ? m_id : nullptr; }
  void setData(const uint8_t* data, size_t length);
  const uint8_t* getData() const { return m_data.data(); }
  size_t getLength() const { return m_data.size(); }

 private:
  bool m_hasId = false;
  uint8_t m_id[16] = {};
  std::vector<uint8_t> m_data;
};

class JPXBoxLabel : public JPXBox {
 public:
  int32_t getKind() const override { return KIND_LABEL; }
  CV_STATUS write(jp2kit::FamilyTarget* target, jp2kit::OutputBox* parent) override;
  CV_STATUS read(jp2kit::InputBox& box) override;

  void setText(const char* text);
  // Zero-terminated.
  const char* getText() const { return m_text.c_str(); }

 private:
  std::string m_text;
};

class JPXBoxNList : public JPXBox {
 public:
  JPXBoxNList();
  int32_t getKind() const override { return KIND_NLIST; }
  CV_STATUS write(jp2kit::FamilyTarget* target, jp2kit::OutputBox* parent) override;
  CV_STATUS read(jp2kit::InputBox& box) override;

  void add(uint32_t number);
  uint32_t getCount() const { return uint32_t(m_numbers.size()); }
  uint32_t get(uint32_t index) const { return index < m_numbers.size() ? m_numbers[index] : 0; }

 private:
  std::vector<uint32_t> m_numbers;
};

class JPXBoxAssoc : public JPXBox {
 public:
  JPXBoxAssoc();
  ~JPXBoxAssoc() override;
  int32_t getKind() const override { return KIND_ASSOC; }
  CV_STATUS write(jp2kit::FamilyTarget* target, jp2kit::OutputBox* parent) override;
  CV_STATUS read(jp2kit::InputBox& box) override;

  // Once: takes ownership and answers true; a second box is refused (false,
  // and stays the caller's).
  bool setFirstBox(JPXBox* box);
  // Normally a label; null when the association has none of ours first.
  JPXBox* getFirstBox() const { return m_first; }
  // Takes ownership; null is refused (false).
  bool addChild(JPXBox* box) { return m_children.append(box); }
  uint32_t getChildCount() const { return m_children.getCount(); }
  JPXBox* getChild(uint32_t index) const { return m_children.get(index); }

 private:
  JPXBox* m_first = nullptr;
  JPXBoxList m_children;
};

// Pass-through of complete boxes read from a stream, copied as they stand.
class JPXBoxRaw : public JPXBox {
 public:
  int32_t getKind() const override { return KIND_RAW; }
  CV_STATUS write(jp2kit::FamilyTarget* target, jp2kit::OutputBox* parent) override;
  CV_STATUS read(jp2kit::InputBox& box) override;

  // The stream (open, not owned) holds complete boxes from its position;
  // with single only the first of them is copied.
  void init(CVIOStreamInf* stream, bool single);

 private:
  CVIOStreamInf* m_stream = nullptr;
  bool m_single = true;
};

// The header of the box at the stream's position: its type and content
// length (LBox 0: to the end of the stream). The stream is left at the
// content. 50952 for LBox 2..7, an XLBox below 16 or a content running past
// the end of the stream; a short read gives the stream's last error.
CV_STATUS readRawBoxHeader(CVIOStreamInf& stream, uint32_t& type, int64_t& contentLength);

}  // namespace Corvane
