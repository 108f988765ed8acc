// Writes entities with the official table client: the JSON array of entities
// (plain string properties, partitionKey and rowKey included) comes on stdin.
//   node table_write_entities.js TABLE < entities.json
const { TableClient } = require("@azure/data-tables");

async function main() {
  const table = process.argv[2];
  const client = TableClient.fromConnectionString(process.env.NIMBRAK_TEST_STORAGE_CONNECTIONSTRING, table, {
    allowInsecureConnection: true,
  });
  const chunks = [];
  for await (const c of process.stdin) chunks.push(c);
  const entities = JSON.parse(Buffer.concat(chunks).toString("utf8"));
  // Rows of their own partitions cannot share a transaction: send a few at a time.
  const width = 16;
  for (let i = 0; i < entities.length; i += width) {
    await Promise.all(entities.slice(i, i + width).map((e) => client.createEntity(e)));
  }
  process.stdout.write(String(entities.length));
}

main().catch((e) => {
  console.error(e && e.message ? e.message : String(e));
  process.exit(1);
});
