// The official JavaScript client's upload of one file, timed around the call itself:
// one Put Blob, or with "blocks" Put Block of 8 MiB, four at a time, then Put Block List.
//   node blob_official_upload.js CONTAINER BLOB FILE [blocks]
// Prints "<seconds> <peak resident MiB>". The account comes from
// NIMBRAK_TEST_STORAGE_CONNECTIONSTRING.
"use strict";
const fs = require("fs");
const { BlobServiceClient } = require("@azure/storage-blob");

async function main() {
    const [container, blob, file, mode] = process.argv.slice(2);
    const client = BlobServiceClient.fromConnectionString(process.env.NIMBRAK_TEST_STORAGE_CONNECTIONSTRING)
                       .getContainerClient(container)
                       .getBlockBlobClient(blob);
    const size = fs.statSync(file).size;
    const start = process.hrtime.bigint();
    if (mode === "blocks") {
        await client.uploadFile(file, {maxSingleShotSize : 0, blockSize : 8 * 1024 * 1024, concurrency : 4});
    } else {
        // One Put Blob for the whole file.
        await client.uploadFile(file, {maxSingleShotSize : size});
    }
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  console.log(`${seconds} ${process.resourceUsage().maxRSS / 1024}`);
}

main().catch((e) => {
  console.error(`${e.statusCode || ""} ${e.code || ""} ${e.message}`.trim());
  process.exit(1);
});
