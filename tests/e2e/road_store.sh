#!/usr/bin/env bash
# What an owner would check after importing an export, on the stored graph,
# through the developer tools (velk-store: import, identity pass, SQL):
#   - every message of the export stored exactly once, with one current revision;
#   - one person per distinct Telegram user (a channel posts under a "user"-
#     prefixed id too, and a name without an id gets a chat-scoped identity:
#     neither is a user), the owner's identities (Telegram and the owner's own
#     address-book entry) on one owner person;
#   - the address-book "Maria Lopez" and the chat partner "Maria Lopez" stay two
#     persons with exactly one pending candidate "R5.address_book_name.v2"
#     (review rank 8000 of 10,000);
#   - importing the same export again changes nothing;
#   - an import killed midway and run again ends in the same canonical dump;
#   - all of it also on a generated export of 50,000 messages.
# Skips (status 77) while velk-store has no import command.
#
#   road_store.sh <velk-store> <velk-sample-export> <sample.json>
set -uo pipefail
store="$1" generator="$2" sample="$3"
# The usage text is read whole first: grep -q would stop reading early and,
# under pipefail, the tool's broken pipe would read as "no such command".
usage="$("$store" 2>&1)"
if ! grep -q 'import-telegram' <<<"$usage"; then
  echo "skipped: this velk-store has no import-telegram command yet"
  exit 77
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export VELK_STORE_KEY="road-check-key"
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
must() {  # must <what> <command...>: a tool step that has to succeed
  local out
  if ! out="$("${@:2}" 2>&1)"; then
    echo "FAIL  $1: $out"
    exit 1
  fi
}
# One value: the first column of the first row.
value() {
  "$store" sql "$1" "$2" | head -n1 | node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>{const r=JSON.parse(s||"null");console.log(r===null?"":Object.values(r)[0]);})'
}
# The stored graph in a canonical text: chats, messages with their current
# revision, identities and the partition of identities into persons, in a
# fixed order, without row ids.
dump() {
  "$store" sql "$1" "SELECT c.external_id, c.kind, c.label FROM chat c ORDER BY 1"
  "$store" sql "$1" "SELECT c.external_id AS chat, m.external_id, m.message_type, m.occurred_at, a.external_id AS author,
                            r.content_hash, r.revision_no
                     FROM message m JOIN chat c ON c.id = m.chat_id
                     LEFT JOIN source_identity a ON a.id = m.author_identity_id
                     LEFT JOIN message_revision r ON r.id = m.current_revision_id ORDER BY 1, 2"
  "$store" sql "$1" "SELECT s.external_id, s.label, s.is_owner,
                            (SELECT group_concat(o.external_id, ',') FROM (SELECT o.external_id FROM source_identity o
                               WHERE o.person_id = s.person_id ORDER BY 1) o) AS same_person
                     FROM source_identity s ORDER BY 1"
  "$store" sql "$1" "SELECT rule_id, state, review_rank FROM merge_candidate ORDER BY 1, 2, 3"
}
counts() {
  for table in chat message message_revision source_identity person merge_candidate; do
    printf '%s=%s ' "$table" "$(value "$1" "SELECT COUNT(*) FROM $table")"
  done
}

road() {  # road <name> <export.json> <messages> <users>
  local name="$1" export_file="$2" messages="$3" users="$4" ws="$work/$1.db"
  echo "--- $name"
  must "create" "$store" create "$ws"
  must "import" "$store" import-telegram "$ws" "$export_file"
  must "identity pass" "$store" identity-pass "$ws"
  check "$name: messages stored" "$messages" "$(value "$ws" "SELECT COUNT(*) FROM message")"
  check "$name: messages stored once" "$messages" \
    "$(value "$ws" "SELECT COUNT(*) FROM (SELECT DISTINCT chat_id, external_id FROM message)")"
  check "$name: messages without exactly one current revision" 0 \
    "$(value "$ws" "SELECT COUNT(*) FROM message m WHERE m.current_revision_id IS NULL
                     OR (SELECT COUNT(*) FROM message_revision r WHERE r.message_id = m.id AND r.is_current = 1) <> 1
                     OR NOT EXISTS (SELECT 1 FROM message_revision r WHERE r.id = m.current_revision_id AND r.is_current = 1)")"
  local users_sql="FROM source_identity s JOIN source_account a ON a.id = s.account_id
                   WHERE a.platform = 'telegram' AND s.external_id LIKE 'user%'
                     AND s.external_id NOT LIKE 'userchannel%'"
  check "$name: Telegram users" "$users" "$(value "$ws" "SELECT COUNT(*) $users_sql")"
  check "$name: persons of Telegram users" "$users" "$(value "$ws" "SELECT COUNT(DISTINCT s.person_id) $users_sql")"
  check "$name: the owner" "1|owner" \
    "$(value "$ws" "SELECT COUNT(DISTINCT p.id) || '|' || MIN(p.kind) FROM source_identity s JOIN person p ON p.id = s.person_id
                     WHERE s.is_owner = 1")"
  check "$name: address-book and chat Maria Lopez stay two persons" 2 \
    "$(value "$ws" "SELECT COUNT(DISTINCT s.person_id) FROM source_identity s WHERE s.label = 'Maria Lopez'
                     AND (s.external_id LIKE 'user%' OR s.external_id LIKE 'ab:%')")"
  check "$name: one pending name candidate between them" "1|8000" \
    "$(value "$ws" "SELECT COUNT(*) || '|' || CAST(round(MIN(c.review_rank) * 10000) AS INTEGER) FROM merge_candidate c
                     WHERE c.state = 'pending' AND c.rule_id = 'R5.address_book_name.v2'
                       AND c.person_a IN (SELECT person_id FROM source_identity WHERE label = 'Maria Lopez')
                       AND c.person_b IN (SELECT person_id FROM source_identity WHERE label = 'Maria Lopez')")"

  local before after
  before="$(counts "$ws")"
  must "import again" "$store" import-telegram "$ws" "$export_file"
  must "identity pass again" "$store" identity-pass "$ws"
  after="$(counts "$ws")"
  check "$name: importing again changes nothing" "$before" "$after"

  # Killed at a point inside the import (a fixed share of an uninterrupted
  # run's time), then run again to the end.
  local killed="$work/$name-killed.db" started elapsed
  must "create" "$store" create "$killed"
  must "create" "$store" create "$work/$name-timing.db"
  started=$(date +%s%N)
  must "timed import" "$store" import-telegram "$work/$name-timing.db" "$export_file"
  elapsed=$((($(date +%s%N) - started) / 1000000))
  "$store" import-telegram "$killed" "$export_file" >/dev/null 2>&1 &
  local pid=$!
  sleep "$(awk -v ms="$elapsed" 'BEGIN { printf "%.3f", ms * 0.45 / 1000 }')"
  kill -9 "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  must "import after the kill" "$store" import-telegram "$killed" "$export_file"
  must "identity pass after the kill" "$store" identity-pass "$killed"
  if cmp -s <(dump "$ws") <(dump "$killed"); then
    echo "ok    $name: killed midway and run again gives the same dump"
  else
    echo "FAIL  $name: the dump after a killed import differs:"
    diff <(dump "$ws") <(dump "$killed") | head -n 20
    failures=$((failures + 1))
  fi
}

# The sample's figures: its 29 named people, the deleted account and the owner.
road sample "$sample" 2000 31
must "generate" "$generator" --messages 50000 "$work/large.json"
road large "$work/large.json" 50000 31

finish
