#!/usr/bin/env bash
# The walk of scripts/run on the bundled sample, then what an owner would
# check through the interface's commands and the agent:
#   - the contact list finds a person by a name substring (the folded "е" for
#     "ё" alias match needs address-book cards, which this export has not);
#   - accepting the address-book name candidate gives one person, undoing the
#     merge gives two again;
#   - the agent's search_people / get_person agree with the contact list for
#     every person with a Telegram identity.
# Skips (status 77) while a command of the walk answers "not_implemented" or
# is unknown to velk-invoke; the candidate's accept and undo are left out (and
# say so) while their commands have no bodies.
#
#   road_walk.sh <repository> <velk-invoke> <velk> <sample.json>
set -uo pipefail
repo="$1" tool="$2" velk="$3" sample="$4"
missing=()
usage="$("$tool" 2>&1)"  # read whole: see road_store.sh
grep -q -- '--pick' <<<"$usage" || missing+=("velk-invoke --pick")
for command in select_telegram_file import_telegram_file search_people agent_access_get agent_access_update; do
  answer="$("$tool" "$command" '{}' 2>/dev/null | tail -n1)"
  case "$answer" in
    '{"err":"not_implemented"}' | '{"err":"unknown_command"}') missing+=("$command") ;;
  esac
done
if ((${#missing[@]})); then
  echo "skipped: not in this build yet: ${missing[*]}"
  exit 77
fi

home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
bash "$repo/scripts/run-walk" "$tool" "$velk" "$home" "$sample" || exit 1

source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
invoke() { "$tool" --home "$home" "$@" 2>/dev/null | tail -n1; }
json() { node -e 'const v = JSON.parse(process.argv[1]); const f = new Function("v", "return (" + process.argv[2] + ");"); const out = f(v); console.log(typeof out === "string" ? out : JSON.stringify(out));' "$1" "$2"; }
labels_for() {  # the sorted labels the contact list gives for a name text
  json "$(invoke list_contacts "{\"query\":{\"page\":0,\"pageSize\":100,\"text\":\"$1\"}}")" \
    '(v.ok ? v.ok.items.map((r) => r.label).sort().join("|") : "error " + JSON.stringify(v.err))'
}

# The owner's list holds people with some contact: an address-book row
# alone, a name without a chat, call or group, is not listed (the agent's
# machine projection still sees it).
check "a name substring finds Maria Lopez of the chats" "Maria Lopez" "$(labels_for "Lope")"
# The folded match ("е" for "ё") runs over the aliases of address-book
# cards; a Telegram export brings its address book as identities, not cards,
# so with this export alone there is no alias to match.
echo "skipped  е for ё: no address-book cards without a desktop address-book import"

# Accepting and undoing the candidate through the interface: only once its
# commands have bodies (the store-level check is road_store.sh's).
review_missing=()
for command in list_merge_candidates accept_merge_candidate undo_person_event; do
  answer="$("$tool" "$command" '{}' 2>/dev/null | tail -n1)"
  case "$answer" in
    '{"err":"not_implemented"}' | '{"err":"unknown_command"}') review_missing+=("$command") ;;
  esac
done
if ((${#review_missing[@]})); then
  echo "skipped  accepting and undoing the name candidate: not in this build yet: ${review_missing[*]}"
else
  candidates="$(invoke list_merge_candidates '{}')"
  candidate="$(json "$candidates" '(function find(x) {
      if (!x || typeof x !== "object") return undefined;
      if (Object.values(x).includes("R5.address_book_name.v2")) return JSON.stringify(x.candidateId ?? x.id);
      for (const value of Object.values(x)) { const f = find(value); if (f !== undefined) return f; }
      return undefined;
    })(v.ok) ?? ""')"
  check "the name candidate is listed" yes "$([[ -n "$candidate" ]] && echo yes || echo no)"
  accepted="$(invoke accept_merge_candidate "{\"candidateId\":${candidate:-null}}")"
  check "accepting the candidate" ok "$(json "$accepted" 'v.ok !== undefined ? "ok" : JSON.stringify(v.err)')"
  check "after the merge: one Maria Lopez" "Maria Lopez" "$(labels_for "Maria Lopez")"
  event="$(json "$accepted" '(function find(x) {
      if (!x || typeof x !== "object") return undefined;
      for (const key of ["eventId", "mergeEventId"]) if (x[key] !== undefined) return JSON.stringify(x[key]);
      for (const value of Object.values(x)) { const f = find(value); if (f !== undefined) return f; }
      return undefined;
    })(v.ok) ?? ""')"
  undone="$(invoke undo_person_event "{\"eventId\":${event:-null}}")"
  check "undoing the merge" ok "$(json "$undone" 'v.ok !== undefined ? "ok" : JSON.stringify(v.err)')"
  check "after the undo: the chat's Maria Lopez is listed alone again" "Maria Lopez" "$(labels_for "Maria Lopez")"
fi

# The contact list's Telegram people, every page, against the agent's view.
listed="$home/listed.json"
page=0
echo "[]" >"$listed"
while :; do
  answer="$(invoke list_contacts "{\"query\":{\"page\":$page,\"pageSize\":100}}")"
  node -e '
    const fs = require("fs");
    const all = JSON.parse(fs.readFileSync(process.argv[1], "utf8"));
    const v = JSON.parse(process.argv[2]);
    if (!v.ok) process.exit(1);
    all.push(...v.ok.items.filter((r) => /^user\d+$/.test(r.externalId)).map((r) => ({ label: r.label, id: r.identityId })));
    fs.writeFileSync(process.argv[1], JSON.stringify(all));
    process.exit(v.ok.items.length === 100 ? 2 : 0);
  ' "$listed" "$answer"
  status=$?
  ((status == 2)) || break
  page=$((page + 1))
done
check "the contact list could be read" 0 "$status"
env -u XDG_DATA_HOME -u XDG_STATE_HOME -u XDG_CONFIG_HOME HOME="$home" \
  node "$(dirname "${BASH_SOURCE[0]}")/agent_parity.mjs" "$velk" "$listed" || failures=$((failures + 1))

finish
