// Empty exceptions thrown by value by the engine's containers and registries and caught by type.
// They carry no data: the type alone is the signal (for most callers an ordinary miss).
#pragma once

class HashException {};
class HashExNotExists : public HashException {};

class RecyclerException {};
class RecyclerExNotExists : public RecyclerException {};

class SLException {};
class SLExDuplicate : public SLException {};
class SLExNotExists : public SLException {};

class SkipListException {};
class SkipListExDuplicate : public SkipListException {};
class SkipListExNotExists : public SkipListException {};

class StackException {};
class StackExOverflow : public StackException {};
class StackExUnderflow : public StackException {};

class SQLSchemaExNotExists {};
class GraphExCycle {};
