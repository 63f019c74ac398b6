#include "velk-graph/src/storage/migration/schema_description.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace velk::graph {
namespace {

using nlohmann::json;

// ---- CHECK and COLLATE clauses from a CREATE TABLE text ----

struct Token {
  enum class Kind { word, identifier, literal, symbol };
  Kind kind;
  std::string text;  // identifiers without their quotes; literals with theirs
};

bool is_blank(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

bool is_word_start(char c) {
  auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u >= 0x80;
}

bool is_word_part(char c) { return is_word_start(c) || c == '$'; }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_keyword(const Token& token, std::string_view lower_word) {
  return token.kind == Token::Kind::word && ascii_lower(token.text) == lower_word;
}

bool is_symbol(const Token& token, char c) {
  return token.kind == Token::Kind::symbol && token.text.size() == 1 && token.text[0] == c;
}

// Reads a quoted run that starts at `at` (the opening quote) and ends at
// `close`; a doubled closing quote stands for one quote character (the
// engine's own rule for quoted names and string literals).
std::size_t read_quoted(std::string_view sql, std::size_t at, char close, std::string& body) {
  std::size_t i = at + 1;
  while (i < sql.size()) {
    if (sql[i] == close) {
      if (close != ']' && i + 1 < sql.size() && sql[i + 1] == close) {
        body += close;
        i += 2;
        continue;
      }
      return i + 1;
    }
    body += sql[i++];
  }
  return i;  // unterminated: the rest of the text
}

std::vector<Token> tokenize(std::string_view sql) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < sql.size()) {
    char c = sql[i];
    if (is_blank(c)) {
      ++i;
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      auto end = sql.find('\n', i + 2);
      i = end == std::string_view::npos ? sql.size() : end + 1;
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      auto end = sql.find("*/", i + 2);
      i = end == std::string_view::npos ? sql.size() : end + 2;
    } else if (c == '"' || c == '`' || c == '[') {
      std::string body;
      i = read_quoted(sql, i, c == '[' ? ']' : c, body);
      tokens.push_back({Token::Kind::identifier, std::move(body)});
    } else if (c == '\'') {
      std::size_t start = i;
      std::string body;
      i = read_quoted(sql, i, '\'', body);
      tokens.push_back({Token::Kind::literal, std::string(sql.substr(start, i - start))});
    } else if (is_word_start(c)) {
      std::size_t start = i;
      while (i < sql.size() && is_word_part(sql[i])) ++i;
      tokens.push_back({Token::Kind::word, std::string(sql.substr(start, i - start))});
    } else {
      tokens.push_back({Token::Kind::symbol, std::string(1, c)});
      ++i;
    }
  }
  return tokens;
}

// Index of the ")" that closes the "(" at `open`, or the token count when the
// text ends first.
std::size_t matching_close(const std::vector<Token>& tokens, std::size_t open, std::size_t end) {
  int depth = 0;
  for (std::size_t i = open; i < end; ++i) {
    if (is_symbol(tokens[i], '(')) ++depth;
    if (is_symbol(tokens[i], ')') && --depth == 0) return i;
  }
  return end;
}

struct TableClauses {
  std::vector<std::string> checks;
  std::vector<std::pair<std::string, std::string>> collations;
};

void read_definition(const std::vector<Token>& tokens, std::size_t begin, std::size_t end, TableClauses& out) {
  if (begin >= end) return;
  const Token& first = tokens[begin];
  const bool table_constraint = is_keyword(first, "constraint") || is_keyword(first, "primary") ||
                                is_keyword(first, "unique") || is_keyword(first, "check") ||
                                is_keyword(first, "foreign");
  const std::string column = table_constraint ? std::string() : ascii_lower(first.text);
  int depth = 0;
  for (std::size_t i = begin; i < end; ++i) {
    const Token& token = tokens[i];
    if (depth == 0 && is_keyword(token, "check") && i + 1 < end && is_symbol(tokens[i + 1], '(')) {
      std::size_t close = matching_close(tokens, i + 1, end);
      std::string text = table_constraint ? std::string() : column + ": ";
      for (std::size_t k = i + 2; k < close; ++k) {
        if (k > i + 2) text += ' ';
        text += tokens[k].kind == Token::Kind::literal ? tokens[k].text : ascii_lower(tokens[k].text);
      }
      out.checks.push_back(std::move(text));
      i = close;  // the loop steps past the ")"
      continue;
    }
    if (depth == 0 && !table_constraint && is_keyword(token, "collate") && i + 1 < end) {
      out.collations.emplace_back(column, ascii_lower(tokens[i + 1].text));
      ++i;
      continue;
    }
    if (is_symbol(token, '(')) ++depth;
    if (is_symbol(token, ')')) --depth;
  }
}

TableClauses table_clauses(std::string_view create_sql) {
  TableClauses clauses;
  const auto tokens = tokenize(create_sql);
  for (std::size_t i = 0; i < tokens.size() && i < 3; ++i) {
    if (is_keyword(tokens[i], "virtual")) return clauses;
  }
  std::size_t open = 0;
  while (open < tokens.size() && !is_symbol(tokens[open], '(')) ++open;
  if (open == tokens.size()) return clauses;
  const std::size_t close = matching_close(tokens, open, tokens.size());

  std::size_t start = open + 1;
  int depth = 1;
  for (std::size_t i = open + 1; i < close; ++i) {
    if (is_symbol(tokens[i], '(')) ++depth;
    if (is_symbol(tokens[i], ')')) --depth;
    if (depth == 1 && is_symbol(tokens[i], ',')) {
      read_definition(tokens, start, i, clauses);
      start = i + 1;
    }
  }
  read_definition(tokens, start, close, clauses);

  std::sort(clauses.checks.begin(), clauses.checks.end());
  std::sort(clauses.collations.begin(), clauses.collations.end());
  return clauses;
}

// ---- catalogue queries ----

json text_or_null(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

struct SchemaObject {
  std::string type;
  std::string name;
  std::string table;
  std::optional<std::string> sql;
};

// Runs `sql` to the end, handing each row to `read_row`.
template <class ReadRow>
StoreStatus for_each_row(Connection& connection, std::string_view sql, ReadRow&& read_row) {
  auto stmt = connection.prepare(sql);
  if (!stmt) return fail(stmt.error());
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return {};
    read_row(*stmt);
  }
}

// The pragmas name the main schema explicitly, so that a temporary table of
// the same name can never stand in for a main one.
constexpr std::string_view kObjectsSql =
    "SELECT type,name,tbl_name,sql FROM sqlite_schema WHERE name NOT LIKE 'sqlite_%' ORDER BY type,name";
constexpr std::string_view kColumnsSql =
    "SELECT m.name,x.name,x.type,x.\"notnull\",x.dflt_value,x.pk,x.hidden "
    "FROM sqlite_schema AS m JOIN pragma_table_xinfo(m.name,'main') AS x "
    "WHERE m.type='table' AND m.name NOT LIKE 'sqlite_%' ORDER BY m.name,x.cid";
constexpr std::string_view kForeignKeysSql =
    "SELECT m.name,f.\"table\",f.\"from\",f.\"to\",f.on_update,f.on_delete,f.\"match\" "
    "FROM sqlite_schema AS m JOIN pragma_foreign_key_list(m.name,'main') AS f "
    "WHERE m.type='table' AND m.name NOT LIKE 'sqlite_%' ORDER BY m.name,f.id,f.seq";
constexpr std::string_view kKindsSql = "SELECT name,type,strict FROM pragma_table_list WHERE schema='main'";
constexpr std::string_view kKeySetsSql =
    "SELECT m.name,il.name,il.origin,il.partial,ix.name,ix.coll,ix.\"desc\" "
    "FROM sqlite_schema AS m JOIN pragma_index_list(m.name,'main') AS il "
    "JOIN pragma_index_xinfo(il.name,'main') AS ix "
    "WHERE m.type='table' AND m.name NOT LIKE 'sqlite_%' AND il.origin IN ('u','pk') AND ix.key=1 "
    "ORDER BY m.name,il.name,ix.seqno";

}  // namespace

StoreResult<std::string> describe_schema(Connection& connection) {
  std::vector<SchemaObject> objects;
  auto status = for_each_row(connection, kObjectsSql, [&](Statement& s) {
    objects.push_back({s.column_text_or_empty(0), s.column_text_or_empty(1), s.column_text_or_empty(2),
                       s.column_text(3)});
  });
  if (!status) return fail(status.error());

  std::map<std::string, json> columns;
  status = for_each_row(connection, kColumnsSql, [&](Statement& s) {
    auto& list = columns.try_emplace(s.column_text_or_empty(0), json::array()).first->second;
    list.push_back(json::array({s.column_text_or_empty(1), s.column_text_or_empty(2), s.column_int64(3),
                                text_or_null(s.column_text(4)), s.column_int64(5), s.column_int64(6)}));
  });
  if (!status) return fail(status.error());

  std::map<std::string, json> foreign_keys;
  status = for_each_row(connection, kForeignKeysSql, [&](Statement& s) {
    auto& list = foreign_keys.try_emplace(s.column_text_or_empty(0), json::array()).first->second;
    list.push_back(json::array({text_or_null(s.column_text(1)), text_or_null(s.column_text(2)),
                                text_or_null(s.column_text(3)), text_or_null(s.column_text(4)),
                                text_or_null(s.column_text(5)), text_or_null(s.column_text(6))}));
  });
  if (!status) return fail(status.error());

  std::map<std::string, std::string> kinds;
  status = for_each_row(connection, kKindsSql, [&](Statement& s) {
    std::string kind = s.column_text_or_empty(1);
    if (s.column_int64(2) == 1) kind += " strict";
    kinds[s.column_text_or_empty(0)] = std::move(kind);
  });
  if (!status) return fail(status.error());

  std::map<std::string, json> key_sets;
  std::string last_table;
  std::string last_index;
  status = for_each_row(connection, kKeySetsSql, [&](Statement& s) {
    std::string table = s.column_text_or_empty(0);
    std::string index = s.column_text_or_empty(1);
    auto& list = key_sets.try_emplace(table, json::array()).first->second;
    if (list.empty() || table != last_table || index != last_index) {
      list.push_back(json::array({s.column_text_or_empty(2), s.column_int64(3), json::array()}));
      last_table = std::move(table);
      last_index = std::move(index);
    }
    list.back()[2].push_back(json::array({text_or_null(s.column_text(4)), text_or_null(s.column_text(5)),
                                          s.column_int64(6)}));
  });
  if (!status) return fail(status.error());

  auto listed = [](std::map<std::string, json>& by_table, const std::string& name) {
    auto it = by_table.find(name);
    return it == by_table.end() ? json::array() : std::move(it->second);
  };

  std::string description;
  try {
    for (const auto& object : objects) {
      json line;
      if (object.type == "table") {
        auto clauses = object.sql ? table_clauses(*object.sql) : TableClauses{};
        json collations = json::array();
        for (auto& [column, collation] : clauses.collations) collations.push_back(json::array({column, collation}));
        auto kind = kinds.find(object.name);
        line = json::array({"table", object.name, kind == kinds.end() ? std::string("table") : kind->second,
                            listed(columns, object.name), listed(foreign_keys, object.name), clauses.checks,
                            std::move(collations), listed(key_sets, object.name)});
      } else {
        line = json::array({object.type, object.name, object.table,
                            object.sql ? json(normalize_sql_whitespace(*object.sql)) : json(nullptr)});
      }
      description += line.dump();
      description += '\n';
    }
  } catch (const json::exception&) {
    // Only text that is not UTF-8 can fail here; no schema we build has any.
    return fail(StoreError::with_detail(StoreErrorKind::database_error, "SchemaTextNotUtf8",
                                        "the schema holds a name or text that is not UTF-8"));
  }
  return description;
}

std::optional<std::string> description_without_key_sets(std::string_view text) {
  // Every line again, with the key sets (the last element) of table lines left out.
  std::string out;
  std::size_t at = 0;
  try {
    while (at < text.size()) {
      auto end = text.find('\n', at);
      if (end == std::string_view::npos) end = text.size();
      json line = json::parse(text.substr(at, end - at), nullptr, false);
      if (line.is_discarded()) return std::nullopt;
      if (line.is_array() && !line.empty() && line[0].is_string() && line[0].get_ref<const std::string&>() == "table" &&
          line.size() > 7) {
        line.erase(line.begin() + 7, line.end());
      }
      out += line.dump();
      out += '\n';
      at = end + 1;
    }
  } catch (const json::exception&) {
    return std::nullopt;
  }
  return out;
}

bool schema_descriptions_match(const std::function<void()>& drift_hook, std::string_view a, std::string_view b) {
  if (a == b) return true;
  auto left = description_without_key_sets(a);
  auto right = description_without_key_sets(b);
  if (!left || !right || *left != *right) return false;
  if (drift_hook) drift_hook();
  return true;
}

std::string normalize_sql_whitespace(std::string_view text) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
  auto is_tight = [](char c) { return c == '(' || c == ')' || c == ','; };
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    if (i == text.size()) break;
    std::size_t start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    if (!out.empty() && !is_tight(out.back()) && !is_tight(text[start])) out += ' ';
    out.append(text, start, i - start);
  }
  return out;
}

}  // namespace velk::graph
