// Reads one entity with the official table client and prints each property's
// JSON type and value: node table_read_entity.js TABLE PARTITIONKEY ROWKEY
const { TableClient } = require("@azure/data-tables");

async function main() {
  const [table, pk, rk] = process.argv.slice(2);
  const client = TableClient.fromConnectionString(process.env.NIMBRAK_TEST_STORAGE_CONNECTIONSTRING, table, {
    allowInsecureConnection: true,
  });
  const entity = await client.getEntity(pk, rk);
  const props = {};
  for (const [name, value] of Object.entries(entity)) {
    if (name === "etag" || name === "timestamp" || name.startsWith("odata.")) continue;
    props[name] = { type: typeof value, value };
  }
  process.stdout.write(JSON.stringify(props));
}

main().catch((e) => {
  console.error(e && e.message ? e.message : String(e));
  process.exit(1);
});
