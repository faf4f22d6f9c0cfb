// The part of the map host's object model that a map command calls: the
// command interface the host drives, the application, its document, the
// focus map and raster layers made from a file. The host's own interfaces
// have many more operations; what a command relies on is the position of
// each operation in the interface (its slot, counting the three IUnknown
// slots), so every interface here keeps the host's slot of each operation
// it uses and fills the slots between with operations that answer
// E_NOTIMPL. Interfaces are abstract classes without destructors, built by
// one compiler on both sides (see platform/win32/wintypes.h).
//
// Strings cross as BSTRs: a result BSTR belongs to the caller, an argument
// BSTR stays the caller's. Handles cross as OLE_HANDLE integers.
#pragma once

#include "platform/win32/oleauto.h"
#include "platform/win32/wintypes.h"

// An operation the host has at that slot and nobody here calls.
#define CV_ARC_UNUSED_SLOT(n) \
  virtual HRESULT STDMETHODCALLTYPE unusedSlot##n() { return E_NOTIMPL; }

// {36B06538-4437-11D1-B970-080009EE4E51}
constexpr IID IID_ICommand = {0x36B06538, 0x4437, 0x11D1, {0xB9, 0x70, 0x08, 0x00, 0x09, 0xEE, 0x4E, 0x51}};
// {8E52B9A5-307B-11D2-94C9-080009EEBECB}
constexpr IID IID_IApplication = {0x8E52B9A5, 0x307B, 0x11D2, {0x94, 0xC9, 0x08, 0x00, 0x09, 0xEE, 0xBE, 0xCB}};
// {0522A5F1-487C-11D0-98BD-00805F7CED21}
constexpr IID IID_IMxDocument = {0x0522A5F1, 0x487C, 0x11D0, {0x98, 0xBD, 0x00, 0x80, 0x5F, 0x7C, 0xED, 0x21}};
// {D02371C9-35F7-11D2-B1F2-00C04F8EDEFF}
constexpr CLSID CLSID_RasterLayer = {0xD02371C9, 0x35F7, 0x11D2, {0xB1, 0xF2, 0x00, 0xC0, 0x4F, 0x8E, 0xDE, 0xFF}};
// {D02371C7-35F7-11D2-B1F2-00C04F8EDEFF}
constexpr IID IID_IRasterLayer = {0xD02371C7, 0x35F7, 0x11D2, {0xB1, 0xF2, 0x00, 0xC0, 0x4F, 0x8E, 0xDE, 0xFF}};
// The host's component category of map commands.
// {B56A7C42-83D4-11D2-A2E9-080009B6F22B}
constexpr CATID CATID_MxCommands = {0xB56A7C42, 0x83D4, 0x11D2, {0xA2, 0xE9, 0x08, 0x00, 0x09, 0xB6, 0xF2, 0x2B}};
// The document, map and layer interfaces are reached by slot or through
// the host's own pointers only; these IIDs are this platform's own.
// {287DDD34-5C8D-4279-BBCA-27B7DB2B0DEB}
constexpr IID IID_IDocument = {0x287DDD34, 0x5C8D, 0x4279, {0xBB, 0xCA, 0x27, 0xB7, 0xDB, 0x2B, 0x0D, 0xEB}};
// {62624AC9-7DEA-45C7-B3FB-87CBF42D8510}
constexpr IID IID_IMap = {0x62624AC9, 0x7DEA, 0x45C7, {0xB3, 0xFB, 0x87, 0xCB, 0xF4, 0x2D, 0x85, 0x10}};
// {E897CD78-43EC-4214-A604-4807478F1F29}
constexpr IID IID_ILayer = {0xE897CD78, 0x43EC, 0x4214, {0xA6, 0x04, 0x48, 0x07, 0x47, 0x8F, 0x1F, 0x29}};

// What the host drives a command button through (slots 3 to 14).
struct ICommand : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Enabled(VARIANT_BOOL* enabled) = 0;    // 3
  virtual HRESULT STDMETHODCALLTYPE get_Checked(VARIANT_BOOL* checked) = 0;    // 4
  virtual HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) = 0;                  // 5
  virtual HRESULT STDMETHODCALLTYPE get_Caption(BSTR* caption) = 0;            // 6
  virtual HRESULT STDMETHODCALLTYPE get_Tooltip(BSTR* tooltip) = 0;            // 7
  virtual HRESULT STDMETHODCALLTYPE get_Message(BSTR* message) = 0;            // 8
  virtual HRESULT STDMETHODCALLTYPE get_HelpFile(BSTR* helpFile) = 0;          // 9
  virtual HRESULT STDMETHODCALLTYPE get_HelpContextID(LONG* helpId) = 0;       // 10
  virtual HRESULT STDMETHODCALLTYPE get_Bitmap(OLE_HANDLE* bitmap) = 0;        // 11
  virtual HRESULT STDMETHODCALLTYPE get_Category(BSTR* category) = 0;          // 12
  virtual HRESULT STDMETHODCALLTYPE OnCreate(IUnknown* hook) = 0;              // 13
  virtual HRESULT STDMETHODCALLTYPE OnClick() = 0;                             // 14
};

struct IDocument : IUnknown {};

struct ILayer : IUnknown {
  CV_ARC_UNUSED_SLOT(3)
  CV_ARC_UNUSED_SLOT(4)
  virtual HRESULT STDMETHODCALLTYPE get_Valid(VARIANT_BOOL* valid) = 0;  // 5
  CV_ARC_UNUSED_SLOT(6)
  CV_ARC_UNUSED_SLOT(7)
  CV_ARC_UNUSED_SLOT(8)
  CV_ARC_UNUSED_SLOT(9)
  CV_ARC_UNUSED_SLOT(10)
  CV_ARC_UNUSED_SLOT(11)
  CV_ARC_UNUSED_SLOT(12)
  CV_ARC_UNUSED_SLOT(13)
  CV_ARC_UNUSED_SLOT(14)
  CV_ARC_UNUSED_SLOT(15)
  CV_ARC_UNUSED_SLOT(16)
  CV_ARC_UNUSED_SLOT(17)
  CV_ARC_UNUSED_SLOT(18)
  CV_ARC_UNUSED_SLOT(19)
  CV_ARC_UNUSED_SLOT(20)
  CV_ARC_UNUSED_SLOT(21)
  CV_ARC_UNUSED_SLOT(22)
  CV_ARC_UNUSED_SLOT(23)
  CV_ARC_UNUSED_SLOT(24)
};

struct IRasterLayer : ILayer {
  // The layer now reads that file (exactly S_OK).
  virtual HRESULT STDMETHODCALLTYPE CreateFromFilePath(BSTR path) = 0;  // 25
};

struct IMap : IUnknown {
  CV_ARC_UNUSED_SLOT(3)
  CV_ARC_UNUSED_SLOT(4)
  CV_ARC_UNUSED_SLOT(5)
  CV_ARC_UNUSED_SLOT(6)
  CV_ARC_UNUSED_SLOT(7)
  CV_ARC_UNUSED_SLOT(8)
  CV_ARC_UNUSED_SLOT(9)
  CV_ARC_UNUSED_SLOT(10)
  CV_ARC_UNUSED_SLOT(11)
  CV_ARC_UNUSED_SLOT(12)
  CV_ARC_UNUSED_SLOT(13)
  CV_ARC_UNUSED_SLOT(14)
  CV_ARC_UNUSED_SLOT(15)
  CV_ARC_UNUSED_SLOT(16)
  CV_ARC_UNUSED_SLOT(17)
  CV_ARC_UNUSED_SLOT(18)
  CV_ARC_UNUSED_SLOT(19)
  CV_ARC_UNUSED_SLOT(20)
  CV_ARC_UNUSED_SLOT(21)
  CV_ARC_UNUSED_SLOT(22)
  CV_ARC_UNUSED_SLOT(23)
  CV_ARC_UNUSED_SLOT(24)
  CV_ARC_UNUSED_SLOT(25)
  CV_ARC_UNUSED_SLOT(26)
  // The map holds a reference of its own (exactly S_OK: the layer is in it).
  virtual HRESULT STDMETHODCALLTYPE AddLayer(ILayer* layer) = 0;  // 27
};

struct IMxDocument : IUnknown {
  CV_ARC_UNUSED_SLOT(3)
  CV_ARC_UNUSED_SLOT(4)
  CV_ARC_UNUSED_SLOT(5)
  CV_ARC_UNUSED_SLOT(6)
  CV_ARC_UNUSED_SLOT(7)
  CV_ARC_UNUSED_SLOT(8)
  virtual HRESULT STDMETHODCALLTYPE get_FocusMap(IMap** map) = 0;  // 9
};

// The application is a dual interface: its slots 3 to 6 are IDispatch's.
struct IApplication : IUnknown {
  CV_ARC_UNUSED_SLOT(3)
  CV_ARC_UNUSED_SLOT(4)
  CV_ARC_UNUSED_SLOT(5)
  CV_ARC_UNUSED_SLOT(6)
  CV_ARC_UNUSED_SLOT(7)
  virtual HRESULT STDMETHODCALLTYPE get_Document(IDocument** document) = 0;  // 8
  CV_ARC_UNUSED_SLOT(9)
  CV_ARC_UNUSED_SLOT(10)
  CV_ARC_UNUSED_SLOT(11)
  CV_ARC_UNUSED_SLOT(12)
  CV_ARC_UNUSED_SLOT(13)
  CV_ARC_UNUSED_SLOT(14)
  CV_ARC_UNUSED_SLOT(15)
  CV_ARC_UNUSED_SLOT(16)
  CV_ARC_UNUSED_SLOT(17)
  CV_ARC_UNUSED_SLOT(18)
  CV_ARC_UNUSED_SLOT(19)
  CV_ARC_UNUSED_SLOT(20)
  CV_ARC_UNUSED_SLOT(21)
  CV_ARC_UNUSED_SLOT(22)
  CV_ARC_UNUSED_SLOT(23)
  CV_ARC_UNUSED_SLOT(24)
  // The main window's handle.
  virtual HRESULT STDMETHODCALLTYPE get_hWnd(OLE_HANDLE* window) = 0;  // 25
};
