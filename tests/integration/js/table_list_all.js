// Lists every entity of a table with the official client, all pages, and
// prints the count and the elapsed milliseconds as JSON.
//   node table_list_all.js TABLE [REPEATS]   lists REPEATS times, prints a JSON array
//   node table_list_all.js TABLE --stdin     lists once per line read, prints one JSON line each
const readline = require("readline");
const { TableClient } = require("@azure/data-tables");

async function listOnce(client) {
  const start = process.hrtime.bigint();
  let count = 0;
  for await (const page of client.listEntities().byPage()) count += page.length;
  return { count, ms: Number(process.hrtime.bigint() - start) / 1e6 };
}

async function main() {
  const table = process.argv[2];
  const client = TableClient.fromConnectionString(process.env.NIMBRAK_TEST_STORAGE_CONNECTIONSTRING, table, {
    allowInsecureConnection: true,
  });
  if (process.argv[3] === "--stdin") {
    for await (const line of readline.createInterface({ input: process.stdin })) {
      if (line.trim() === "") continue;
      process.stdout.write(JSON.stringify(await listOnce(client)) + "\n");
    }
    return;
  }
  const repeats = Number(process.argv[3] || 1);
  const runs = [];
  for (let i = 0; i < repeats; ++i) runs.push(await listOnce(client));
  process.stdout.write(JSON.stringify(runs));
}

main().catch((e) => {
  console.error(e && e.message ? e.message : String(e));
  process.exit(1);
});
