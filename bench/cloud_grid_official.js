// The official table client beside bench_cloud_grid.
//   node cloud_grid_official.js fill TABLE ROWS   makes TABLE hold rows 1..ROWS (many inserts in flight)
//   node cloud_grid_official.js list TABLE        lists once per line read on stdin, keeping the rows
//                                                 as a grid would; prints one JSON line each:
//                                                 {count, ms, peakMiB}: peak memory beyond the
//                                                 runtime's own
const readline = require("readline");
const { TableClient, TableServiceClient } = require("@azure/data-tables");

const cs = process.env.NIMBRAK_TEST_STORAGE_CONNECTIONSTRING;
const options = { allowInsecureConnection: true };
const words = ["umowa", "faktura", "zamówienie", "serwis", "przegląd", "kwartał", "Łódź", "Kraków",
  "Gdańsk", "żółty", "część", "dostawa", "protokół", "odbioru", "gwarancja", "naprawa"];

// Negative ids: rows the program reads but never meets with its own ids.
const key = (id) => `-${String(id).padStart(7, "0")}`;

function text(seed, count) {
  const out = [];
  for (let i = 0; i < count; ++i) out.push(words[(seed * 7 + i * 13) % words.length]);
  return out.join(" ");
}

async function fill(table, rows) {
  await TableServiceClient.fromConnectionString(cs, options).createTable(table);
  const client = TableClient.fromConnectionString(cs, table, options);
  let next = 1;
  async function worker() {
    while (next <= rows) {
      const id = next++;
      const k = key(id);
      await client.upsertEntity({
        partitionKey: k, rowKey: k, Temat: text(id, 3), Opis: text(id + 1, 12),
        NazwaAzure: `AZURE_20240305070809${String(id).padStart(6, "0")}.pdf`, SciezkaLokal: `${text(id, 2).replace(/ /g, "_")}.pdf`,
      }, "Replace");
    }
  }
  await Promise.all(Array.from({ length: 32 }, worker));
}

async function list(table) {
  const client = TableClient.fromConnectionString(cs, table, options);
  const base = process.memoryUsage().rss; // the runtime and the client, before any row
  let held = [];
  for await (const line of readline.createInterface({ input: process.stdin })) {
    if (line.trim() === "") continue;
    held = [];
    const start = process.hrtime.bigint();
    const rows = [];
    for await (const page of client.listEntities().byPage()) for (const e of page) rows.push(e);
    const ms = Number(process.hrtime.bigint() - start) / 1e6;
    held = rows;
    process.stdout.write(JSON.stringify({
      count: held.length, ms,
      peakMiB: (process.resourceUsage().maxRSS * 1024 - base) / 1048576,
    }) + "\n");
  }
}

const [mode, table, rows] = process.argv.slice(2);
(mode === "fill" ? fill(table, Number(rows)) : list(table)).catch((e) => {
  console.error(e && e.message ? e.message : String(e));
  process.exit(1);
});
