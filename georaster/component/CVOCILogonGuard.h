// A scoped logon of a CVOCIConnection under its mutex: the span in which
// the GeoRaster decoder reads the database (an Init, one decode, one
// extension query).
//
// reset(connection) locks the connection's mutex (when it has one) and
// logOn connects. end disconnects, but only a login this guard made, then
// unlocks. A connection that is already logged on when the guard holds its
// mutex was logged on by the same thread further out (the mutex lets its
// holder lock it again), so logOn uses that login and end leaves it alone:
// nested spans never log each other off.
//
// One guard per thread; it never outlives its connection.
#pragma once

#include "georaster/db/CVOCIConnection.h"

namespace Corvane {

class CVOCILogonGuard {
 public:
  CVOCILogonGuard() {}
  ~CVOCILogonGuard() { end(); }
  CVOCILogonGuard(const CVOCILogonGuard&) = delete;
  CVOCILogonGuard& operator=(const CVOCILogonGuard&) = delete;

  // Ends the old hold, then holds the connection (null: holds nothing).
  void reset(CVOCIConnection* connection);
  // The connection's connect status (4 without a connection); 0 when the
  // connection was logged on already.
  CV_STATUS logOn();
  // The disconnect status of this guard's own login (0 without one); the
  // mutex is released in any case.
  CV_STATUS end();

  bool holds() const { return m_connection != nullptr; }
  // This guard logged on (and end will log off).
  bool madeLogin() const { return m_madeLogin; }

 private:
  CVOCIConnection* m_connection = nullptr;
  CVMutex* m_mutex = nullptr;
  bool m_madeLogin = false;
};

}  // namespace Corvane
