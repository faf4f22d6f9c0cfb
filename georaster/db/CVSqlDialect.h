// The SQL of the GeoRaster component is Oracle's; the database behind the
// Oracle-call layer (PostgreSQL) writes a few things differently. Each
// statement is therefore written once, in Oracle's form, by a builder that
// takes its dialect-dependent pieces from a dialect object; the backend's
// dialect renders what is executed, Oracle's the reviewable text. Both
// keep Oracle's placeholders (:1, :2, ...), which the call layer maps.
//
// Names that enter SQL (owner, table and column names from the GeoRaster
// catalogue or from the user's choices) always go through identifier(), in
// double quotes with embedded quotes doubled; values never enter the text.
#pragma once

#include <string>

namespace Corvane {

class CVSqlDialect {
 public:
  virtual ~CVSqlDialect() {}
  virtual const char* name() const = 0;

  // "name", with every " inside doubled.
  std::string identifier(const char* name) const;
  // "owner"."table"
  std::string qualifiedName(const char* owner, const char* table) const;
  // An attribute of an object column in an expression: Oracle
  // alias."COLUMN".attribute; PostgreSQL (alias."COLUMN").attribute.
  virtual std::string objectAttribute(const char* alias, const char* column, const char* attribute) const = 0;
  // The same attribute as the target of an UPDATE's SET: Oracle
  // alias."COLUMN".attribute; PostgreSQL "COLUMN".attribute (no alias).
  virtual std::string objectAttributeTarget(const char* alias, const char* column, const char* attribute) const = 0;
};

const CVSqlDialect& oracleDialect();
const CVSqlDialect& postgresDialect();
// The dialect of the database behind the call layer.
const CVSqlDialect& backendDialect();

}  // namespace Corvane
