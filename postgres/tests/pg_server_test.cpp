// The PostgreSQL target against the throwaway test server: loads through the library.
#include <gtest/gtest.h>

#include "postgres/CopyEncoder.h"
#include "postgres/Loader.h"
#include "postgres/tests/PgCluster.h"

namespace {

TEST(PgServer, ConnectsAndFindsTheSchema) {
  const std::string db = pgtest::FreshDatabase();
  dezpg::TargetOptions options;
  options.uri = pgtest::Uri(db);
  std::string error;
  auto server = dezpg::Server::Open(options, &error);
  ASSERT_TRUE(server) << error;
  EXPECT_EQ(server->schema(), "public");
}

}  // namespace
