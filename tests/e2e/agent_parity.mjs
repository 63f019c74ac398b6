// The agent reads the same people as the contact list: for every listed
// person with a Telegram identity, `search_people` by the person's name finds
// that name and `get_person` on the found id gives it back.
//
//   node agent_parity.mjs <velk> <listed.json: [{label, id}]>
import { readFileSync } from "node:fs";
import { McpError, first, nameOf, peopleOf, startServer } from "../../scripts/mcp-client.mjs";

const [velk, listedFile] = process.argv.slice(2);
const listed = JSON.parse(readFileSync(listedFile, "utf8"));
const server = startServer(velk);
let failures = 0;
try {
  await server.initialize();
  for (const { label } of listed) {
    // A person with no name at all (a deleted account) is listed under the
    // list's fallback word, which names nobody: there is nothing to search by.
    if (label === "Contact") continue;
    const people = peopleOf(await server.call("search_people", { query: label }));
    const match = people.find((p) => nameOf(p) === label);
    if (!match) {
      console.log(`FAIL  agent search does not find "${label}" (${people.map(nameOf).join(", ") || "nobody"})`);
      failures++;
      continue;
    }
    const person = await server.call("get_person", { person_id: first(match, "person_id") });
    if (nameOf(person) !== label) {
      console.log(`FAIL  get_person for "${label}" names "${nameOf(person)}"`);
      failures++;
    }
  }
} catch (error) {
  console.log(`FAIL  agent: ${error instanceof McpError ? error.code : error.message}`);
  failures++;
}
await server.close();
if (listed.length === 0) {
  console.log("FAIL  the contact list had no Telegram people to compare");
  failures++;
}
console.log(failures ? `${failures} agent checks failed` : `ok    the agent agrees with the contact list for ${listed.length} people`);
process.exit(failures ? 1 : 0);
