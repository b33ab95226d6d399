// NULL value stores in the form of a column: what the joins, the company cloner and the constant
// outer join hand out for the columns of a row that has no partner (or no row yet).
#pragma once

class SQLColumnDescriptor;
class SQLValueStore;

// Makes `store` a NULL of column `d`'s form: an ARRAY of d's depth (from 2) whose elements are
// NULLs of d's type, else a NULL of d's type.
void SQLRSMakeNullStore(const SQLColumnDescriptor &d, SQLValueStore *store);

// Sets `store` NULL in the form it has: an ARRAY keeps its length, each element NULL.
void SQLRSSetNullStore(SQLValueStore *store);
