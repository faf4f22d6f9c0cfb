/*
 * Renders the pieces of SQL that Oracle and PostgreSQL write differently, so that a statement
 * builder can serve both. Quoting is shared in the base class, and the two subclasses differ in
 * how they reach an attribute of an object column. Only column, owner and table names are quoted;
 * alias and attribute enter the text as given.
 */
#include "georaster/db/CVSqlDialect.h"

namespace Corvane {

// For example a"b becomes "a""b", and a null name gives an empty pair of quotes.
std::string CVSqlDialect::identifier(const char* name) const {
  std::string out = "\"";
  for (const char* p = name ? name : ""; *p; ++p) {
    if (*p == '"') out += '"';
    out += *p;
  }
  return out + "\"";
}

std::string CVSqlDialect::qualifiedName(const char* owner, const char* table) const {
  // Each part is quoted by itself, so a dot inside a name does not split it.
  return identifier(owner) + "." + identifier(table);
}

namespace {

class OracleDialect : public CVSqlDialect {
 public:
  const char* name() const override { return "Oracle"; }
  std::string objectAttribute(const char* alias, const char* column, const char* attribute) const override {
    return std::string(alias) + "." + identifier(column) + "." + attribute;
  }
  std::string objectAttributeTarget(const char* alias, const char* column, const char* attribute) const override {
    return objectAttribute(alias, column, attribute);
  }
};

class PostgresDialect : public CVSqlDialect {
 public:
  const char* name() const override { return "PostgreSQL"; }
  std::string objectAttribute(const char* alias, const char* column, const char* attribute) const override {
    // Without the parentheses PostgreSQL would read the alias as a schema and the column as a
    // table.
    return "(" + std::string(alias) + "." + identifier(column) + ")." + attribute;
  }
  std::string objectAttributeTarget(const char*, const char* column, const char* attribute) const override {
    return identifier(column) + "." + attribute;
  }
};

}  // namespace

const CVSqlDialect& oracleDialect() {
  static const OracleDialect d;
  return d;
}

const CVSqlDialect& postgresDialect() {
  static const PostgresDialect d;
  return d;
}

const CVSqlDialect& backendDialect() { return postgresDialect(); }

}  // namespace Corvane
