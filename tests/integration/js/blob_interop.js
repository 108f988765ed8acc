// The official JavaScript blob client as a peer of TAzureClient in tests.
//   node blob_interop.js upload   CONTAINER BLOB FILE
//   node blob_interop.js download CONTAINER BLOB FILE
//   node blob_interop.js blocks   CONTAINER BLOB -     (prints the block list as JSON)
// The account comes from NIMBRAK_TEST_STORAGE_CONNECTIONSTRING. Exit code 0 on
// success; otherwise the service's answer (never the key) on stderr.
"use strict";
const { BlobServiceClient } = require("@azure/storage-blob");

async function main() {
  const [mode, container, blob, file] = process.argv.slice(2);
  const cs = process.env.NIMBRAK_TEST_STORAGE_CONNECTIONSTRING;
  if (!cs || !mode || !container || !blob || !file) {
      throw new Error(
          "usage: blob_interop.js upload|download|blocks CONTAINER BLOB FILE (with NIMBRAK_TEST_STORAGE_CONNECTIONSTRING)");
  }
  const client = BlobServiceClient.fromConnectionString(cs).getContainerClient(container).getBlockBlobClient(blob);
  if (mode === "upload") {
    await client.uploadFile(file);
  } else if (mode === "download") {
    await client.downloadToFile(file);
  } else if (mode === "blocks") {
      const list = await client.getBlockList("all");
      process.stdout.write(JSON.stringify({
          committed : (list.committedBlocks || []).map((b) => ({name : b.name, size : b.size})),
          uncommitted : (list.uncommittedBlocks || []).length,
      }));
  } else {
      throw new Error("unknown mode " + mode);
  }
}

main().catch((e) => {
  console.error(`${e.statusCode || ""} ${e.code || ""} ${e.message}`.trim());
  process.exit(1);
});
