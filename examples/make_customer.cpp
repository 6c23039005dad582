// make_customer: writes the sample table CUSTOMER.DBD + CUSTOMER.DBM into the directory given (default:
// the current one), and the sample application APP/ beside it: the same customers, their PRODUCT list
// and 5000 ORDERS of them (choices, dates, missing values), all with the test table builder. The
// committed files in examples/ are its output; a test checks that they still match.
//
//   make_customer examples
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/TableBuilder.h"

namespace {

using deztest::Field;
using deztest::Value;

// The lowest value of each width is given up to mean "missing", so a real count can go down only
// to -127 here and to -32767 for the two-byte marker. Customer 1013 has both markers.
constexpr int8_t kNoInt8 = INT8_MIN;     // the stored marker of a missing 1-byte integer
constexpr int16_t kNoInt16 = INT16_MIN;  // and of a 2-byte one

// One row of sample data. kCustomers fills it by position, so a member moved or inserted here
// shifts the values of each row after it; main then copies the members into a record in the order
// of the table's fields.
struct Customer {
  int32_t id;
  const char *name;  // code page 437: \x82 e acute, \x81 u umlaut, \xA4 n tilde, ...
  const char *city;
  const char *phone;  // ten digits, or fewer: the layout fills the rest with spaces
  const char *ssn;
  const char *zip;
  const char *account;
  int8_t visits;
  int16_t rating;
  // Whole cents, wide enough for amounts past 32 bits: customer 1012 has 9000000000.
  int64_t lifetimeCents;
  float discount;
  double credit;
  const char *since;   // MMDDYY, or empty for no date
  const char *called;  // HHMMSS, or empty
  // Counts from 1 through the list given to the STATUS field in main, and is stored as that bare
  // byte; reordering the list there changes what these rows say.
  uint8_t status;      // 1 Active, 2 Dormant, 3 Closed, 0 none
  const char *notes;
  // Last and with a default, so that only the rows that need a mark spell it out: 1007 has 1 and
  // 1017 has 3, both odd.
  uint8_t recordStatus = 0;  // odd: the record is skipped
};

// Some literals are split because a hex escape takes in every hex digit after it: "Pe\xA4" "a"
// written in one piece would read the a as part of the escape. WriteApp draws customers by index
// and by the size of this array, so adding, removing or moving a row changes ORDERS as well as
// CUSTOMER.
const Customer kCustomers[] = {
    {1001, "Jos\x82 Mu\xA4oz", "Madrid", "2125550123", "123456789", "28013", "104477", 12, 5, 1523499, 0.1f, 2500.75,
     "031589", "143000", 1, "prefers phone"},
    {1002, "J\x81rgen M\x81ller", "M\x81nchen", "4989123456", "987654321", "80331", "104478", 3, 4, 98000, 0.05f,
     1200.0, "112290", "091500", 1, "invoice, then call"},
    {1003,
     "Fran\x87ois Lef\x8A"
     "vre",
     "Paris", "3314567890", "111223333", "75004", "104479", kNoInt8, 3, 0, 0.0f, 0.0, "070491", "", 2,
     "said \"call back later\""},
    {1004,
     "Ana Pe\xA4"
     "a",
     "Sevilla", "3495412345", "222334444", "41001", "104480", 25, kNoInt16, 4410050, 0.15f, 10000.5, "120192", "170545",
     1, ""},
    {1005, "Bj\x94rn Str\x94m", "G\x94teborg", "4631123456", "333445555", "41103", "104481", 0, 2, -2500, 0.0f, -150.25,
     "", "080000", 3, "account closed 1995"},
    {1006,
     "Mar\xA1"
     "a Garc\xA1"
     "a",
     "Bogot\xA0", "5712345678", "444556666", "11001", "104482", 7, 5, 730000, 0.2f, 3300.0, "051593", "120000", 1,
     "VIP; send catalogue"},
    {1007, "deleted entry", "", "", "", "", "", 0, 0, 0, 0.0f, 0.0, "", "", 0, "", 1},
    {1008, "Chlo\x82 Dubois", "Lyon", "3347812345", "555667777", "69002", "104483", 1, 1, 12000, 0.0f, 99.99, "022894",
     "104510", 2, "first order 1994"},
    {1009, "Niels Bohr", "Aarhus", "4533123456", "666778888", "01050", "104484", 44, 5, 98765432, 0.3f, 45000.0,
     "100587", "233000", 1, "physicist"},
    {1010, "Zo\x89 Martin", "Bruxelles", "555", "77788", "1000", "1044", 2, 3, 4500, 0.025f, 75.5, "060696", "", 1,
     "partial phone and zip"},
    {1011,
     "Ren\x82"
     "e Fontaine",
     "Qu\x82"
     "bec",
     "4185551234", "888990000", "G1R4P", "104486", 9, 4, 330000, 0.1f, 820.4, "090997", "160015", 1, "bilingual"},
    {1012,
     "Nu\xA4"
     "ez & Sons",
     "M\x82rida", "5299912345", "999001111", "97000", "104487", 100, 5, int64_t{9000000000}, 0.12f, 123456.78, "111198",
     "073000", 1, "wholesale, net 30"},
    {1013, "Ingrid Bergstr\x94m", "Uppsala", "4618123456", "123123123", "75310", "104488", kNoInt8, kNoInt16, 0, 0.0f,
     0.0, "", "", 0, "no contact data"},
    {1014, "Paolo Rossi", "Milano", "3902123456", "321321321", "20121", "104489", 15, 4, 215000, 0.08f, 1500.0,
     "040385", "110000", 2, "line one\nline two"},
    {1015, "Kaito Tanaka", "Osaka", "8161234567", "456456456", "53000", "104490", 6, 3, 64000, 0.0f, 300.0, "123199",
     "235959", 1, "last call of 1999"},
    {1016, "\x9Amit Demir", "Izmir", "9023212345", "654654654", "35210", "104491", 4, 2, 17550, 0.05f, 45.0, "010100",
     "000001", 1, "tab\there"},
    {1017, "Old Record", "Lisboa", "3512123456", "789789789", "11000", "104492", 0, 0, 0, 0.0f, 0.0, "010180", "", 3,
     "kept for the books", 3},
    {1018, "Ciar\xA0n O'Brien", "Dublin", "3531234567", "147147147", "D02X2", "104493", 18, 5, 402000, 0.1f, 2100.0,
     "071794", "134500", 1, "O'Brien, not OBrien"},
    {1019,
     "Ma\xA4"
     "ana SA",
     "Valencia", "3496312345", "258258258", "46001", "104494", 30, 4, 1250000, 0.18f, 8000.0, "081589", "100000", 2,
     "siesta 14-17h"},
    {1020,
     "\x8E"
     "nne Ahlstr\x94m",
     "Malm\x94", "4640123456", "369369369", "21119", "104495", -3, -1, -10, 0.0f, -0.5, "121295", "180000", 1,
     "negative counts from a correction"},
    {1021,
     "Pedro Ca\xA4"
     "ete",
     "Quito", "5932123456", "159159159", "17010", "104496", 11, 3, 88000, 0.07f, 640.0, "020296", "083000", 1,
     "\"quoted\" start"},
    {1022,
     "Luc\xA1"
     "a Fern\xA0ndez",
     "C\xA0"
     "diz",
     "3495612345", "951951951", "11001", "104497", 8, 4, 54321, 0.04f, 210.1, "030397", "090909", 1,
     "accents: \x82 \x81 \xA4"},
    {1023, "Torbj\x94rn Lind", "Troms\x94", "4777612345", "753753753", "9008", "104498", 5, 2, 30000, 0.0f, 150.0,
     "090998", "", 2, "zip has four digits"},
    {1024,
     "M\x81"
     "ge Tekstil",
     "Bursa", "9022412345", "357357357", "16000", "104499", 60, 5, 7700000, 0.25f, 56000.0, "101099", "142000", 1,
     "pays in advance"},
};

}  // namespace

// Write: the table's two files as DIR/NAME.DBD and DIR/NAME.DBM; false after a message.
bool Write(const deztest::Table &table, const std::string &dir, const std::string &name) {
  // Both files are built in memory before either is opened, and the pointers in the loop below
  // refer into this object, so it has to outlive the loop.
  const deztest::TableFiles files = table.Build();
  // The first element spells out std::pair so that the type of the list can be deduced; the second
  // takes its type from it.
  for (const auto &[extension, bytes] : {std::pair{".DBD", &files.definition}, {".DBM", &files.data}}) {
    const std::string path = dir + "/" + name + extension;
    FILE *out = std::fopen(path.c_str(), "wb");
    // The result of fclose counts too: buffered bytes may reach the disk only there, so a full
    // disk can first show at that point.
    if (out == nullptr || std::fwrite(bytes->data(), 1, bytes->size(), out) != bytes->size() || std::fclose(out) != 0) {
      std::fprintf(stderr, "make_customer: %s: %s\n", path.c_str(), std::strerror(errno));
      return false;
    }
  }
  return true;
}

// One row of the product list. The order loop copies the id into PRODUCT_ID and multiplies the
// price by the quantity.
struct Product {
  int16_t id;
  const char *name;
  double price;
  uint8_t category;  // 1 Paper, 2 Ink, 3 Machines
};

// Drawn by index for the orders, as the customers are: a changed row count or order changes which
// products all the orders name, and a changed price changes AMOUNT.
const Product kProducts[] = {
    {1, "Listing paper, box", 24.5, 1}, {2, "Labels 3x1, roll", 8.75, 1},    {3, "Ribbon, black", 6.2, 2},
    {4, "Ribbon, colour", 9.9, 2},      {5, "Dot matrix printer", 349.0, 3}, {6, "Modem 2400", 189.0, 3},
    {7, "Floppy disks, 10", 12.0, 1},   {8, "Toner cartridge", 79.5, 2},
};

// The application: PRODUCT, and ORDERS of CUSTOMER's customers for them, from a fixed sequence.
bool WriteApp(const std::string &dir, const deztest::Table &customers) {
  // The table main has already filled, written a second time so that the application directory
  // holds its own copy. The first table that fails ends the function, and those written before it
  // stay.
  if (!Write(customers, dir, "CUSTOMER")) return false;
  deztest::Table products;
  products.AddField(Field::Int("ID", 2));
  products.AddField(Field::Text("NAME", 20));
  products.AddField(Field::Real("PRICE", 2, 8, 10, 2));
  products.AddField(Field::Choice("CATEGORY", {"Paper", "Ink", "Machines"}));
  for (const Product &p : kProducts) {
    // Values go in the order of the AddField calls above; the category is the bare byte that
    // counts from 1 into Paper, Ink, Machines.
    products.AddRecord(
        {deztest::Int16(p.id), deztest::Text(p.name), deztest::Double(p.price), deztest::Raw({p.category})});
  }
  if (!Write(products, dir, "PRODUCT")) return false;

  deztest::Table orders;
  orders.AddField(Field::Int("ORDER_NO", 4));
  orders.AddField(Field::Int("CUSTOMER_ID", 4));
  orders.AddField(Field::Int("PRODUCT_ID", 2));
  orders.AddField(Field::Int("QUANTITY", 2));
  orders.AddField(Field::Date("ORDERED"));
  orders.AddField(Field::Date("SHIPPED"));
  orders.AddField(Field::Choice("STATUS", {"Open", "Shipped", "Cancelled"}));
  orders.AddField(Field::Real("AMOUNT", 2, 8, 12, 2));
  // A fixed start makes each run write the same orders. Another seed, or one more draw anywhere in
  // the loop, changes the orders that follow.
  uint32_t seed = 19890315;
  // A number from 0 to n - 1, for n above 0. The unsigned product wraps at 32 bits by definition,
  // and the upper 16 bits are used because the low bits of such a sequence repeat after short
  // cycles. That leaves 65536 distinct values, ample for the small n used here.
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;  // the same sequence on every machine
    return (seed >> 16) % n;
  };
  constexpr int kOrders = 5000;
  const size_t customerCount = sizeof kCustomers / sizeof kCustomers[0];
  for (int i = 0; i < kOrders; ++i) {
    // Rows with an odd recordStatus are drawn as well, so an order can name a customer whose
    // record is skipped.
    const Customer &c = kCustomers[next(static_cast<uint32_t>(customerCount))];
    const Product &p = kProducts[next(sizeof kProducts / sizeof kProducts[0])];
    const auto quantity = static_cast<int16_t>(1 + next(20));
    // Ordered from 1989 to 1998, a day each; shipped some days later unless still open or cancelled.
    const int day = i * 3650 / kOrders;
    // The month is the day of the year divided by 31, from 1 to 12; the day of the month cycles
    // through 1 to 28 on its own, so the date exists in any month. Order 2500 has day 1825: year
    // 94, month 1, and 1 + 1825 % 28 = 6, stored as 010694.
    const int year = 89 + day / 365, month = 1 + day % 365 / 31 % 12, dom = 1 + day % 28;
    // The last 40 orders, from i = 4960, are open and make no draw here. Of the others about one
    // in 25 is cancelled (3) and the rest are shipped (2).
    const uint8_t status = static_cast<uint8_t>(i >= kOrders - 40 ? 1 : next(25) == 0 ? 3 : 2);
    char ordered[8], shipped[8];
    std::snprintf(ordered, sizeof ordered, "%02d%02d%02d", month, dom, year % 100);
    // One to five days after the order, held at 28 to stay within the month: ordered on the 26th
    // with a draw of 4 gives 31, cut to 28. The draw is made whatever the status, so the sequence
    // does not depend on it.
    std::snprintf(shipped, sizeof shipped, "%02d%02d%02d", month, std::min(28, dom + 1 + static_cast<int>(next(5))),
                  year % 100);
    // Order numbers run from 10000 to 14999. The shipping date is kept only for status 2 and is
    // otherwise stored as Zero. AMOUNT is quantity times price: 3 boxes at 24.5 give 73.5.
    orders.AddRecord({deztest::Int32(10000 + i), deztest::Int32(c.id), deztest::Int16(p.id), deztest::Int16(quantity),
                      deztest::Text(ordered), status == 2 ? deztest::Text(shipped) : deztest::Zero(),
                      deztest::Raw({status}), deztest::Double(static_cast<double>(quantity) * p.price)});
  }
  return Write(orders, dir, "ORDERS");
}

int main(int argc, char **argv) {
  const std::string dir = argc > 1 ? argv[1] : ".";
  deztest::Table table;
  // These calls set the order of the fields; the 16 values passed to AddRecord below must follow
  // it one for one.
  table.AddField(Field::Int("ID", 4));
  table.AddField(Field::Text("NAME", 24));
  table.AddField(Field::Text("CITY", 16));
  table.AddField(Field::NumericString("PHONE", 4, 14));
  table.AddField(Field::NumericString("SSN", 3, 11));
  table.AddField(Field::NumericString("ZIP", 0, 5));
  // The rows hold only the digits: the six of "104477" match the six zeros of the pattern, and 10
  // is the pattern's full length.
  table.AddField(Field::NumericString("ACCOUNT", 127, 10, std::string("AC-000-000")));
  table.AddField(Field::Int("VISITS", 1));
  table.AddField(Field::Int("RATING", 2));
  table.AddField(Field::Int("LIFETIME_CENTS", 8));
  table.AddField(Field::Real("DISCOUNT", 1, 4, 6, 3));
  table.AddField(Field::Real("CREDIT", 2, 8, 12, 2));
  table.AddField(Field::Date("SINCE"));
  table.AddField(Field::Time("LAST_CALL"));
  table.AddField(Field::Choice("STATUS", {"Active", "Dormant", "Closed"}));
  table.AddField(Field::Text("NOTES", 40));

  for (const Customer &c : kCustomers) {
    // An empty date or time is stored as Zero, not as an empty text.
    auto textOrZero = [](const char *s) { return s[0] == '\0' ? deztest::Zero() : deztest::Text(s); };
    table.AddRecord(
        {
            deztest::Int32(c.id),
            deztest::Text(c.name),
            deztest::Text(c.city),
            deztest::Chars(c.phone),
            deztest::Chars(c.ssn),
            deztest::Chars(c.zip),
            deztest::Chars(c.account),
            deztest::Int8(c.visits),
            deztest::Int16(c.rating),
            deztest::Int64(c.lifetimeCents),
            deztest::Float(c.discount),
            deztest::Double(c.credit),
            textOrZero(c.since),
            textOrZero(c.called),
            deztest::Raw({c.status}),
            deztest::Text(c.notes),
        },
        c.recordStatus);
  }

  // Comes before the directory is made, so a missing or unwritable target ends the run here with a
  // message from Write.
  if (!Write(table, dir, "CUSTOMER")) return 1;
  const std::string app = dir + "/APP";
  // A directory left by an earlier run is fine, so the program can be run again over its own
  // output. If APP is a plain file this passes too, and opening the files inside it then fails in
  // Write.
  if (::mkdir(app.c_str(), 0755) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "make_customer: %s: %s\n", app.c_str(), std::strerror(errno));
    return 1;
  }
  if (!WriteApp(app, table)) return 1;
  return 0;
}
