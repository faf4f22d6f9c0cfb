/*
 * Ties a connection's mutex and login to one span: reset ends the old span and locks, logOn
 * connects unless a login exists, and end undoes both in reverse order.
 */
#include "georaster/component/CVOCILogonGuard.h"

namespace Corvane {

void CVOCILogonGuard::reset(CVOCIConnection* connection) {
  end();
  if (connection == nullptr) return;
  m_connection = connection;
  m_mutex = connection->getMutex();
  if (m_mutex != nullptr) m_mutex->lock();
}

CV_STATUS CVOCILogonGuard::logOn() {
  if (m_connection == nullptr) return CV_OCI_ORDER;
  if (m_madeLogin || m_connection->getSvcCtxH() != nullptr) return CV_OK;
  const CV_STATUS s = m_connection->connect();
  m_madeLogin = s == CV_OK;
  return s;
}

CV_STATUS CVOCILogonGuard::end() {
  CV_STATUS s = CV_OK;
  // Disconnects before the unlock, so the login ends while the mutex is held.
  if (m_madeLogin && m_connection != nullptr) s = m_connection->disconnect();
  m_madeLogin = false;
  m_connection = nullptr;
  if (m_mutex != nullptr) m_mutex->unlock();
  m_mutex = nullptr;
  return s;
}

}  // namespace Corvane
