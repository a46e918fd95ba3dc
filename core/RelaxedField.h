#pragma once

#include <type_traits>

/**
    One settings field (32 or 64 bits), flag (8 bits) or stream sample (16 or 32 bits) that several
   threads write and the audio thread reads without a lock. Every read and write is a relaxed atomic
   access of the whole value, so a reader sees either the old or the new value and the race is well
   defined, while the record that holds the field stays a trivially copyable memory image.
*/
template <typename T> class RelaxedField
{
    static_assert(std::is_trivially_copyable_v<T> &&
                      (sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8),
                  "a shared field is one whole 8-, 16-, 32- or 64-bit value");

public:
    RelaxedField() = default;
    constexpr RelaxedField(T initial) : value(initial) {}

    T load() const
    {
        T result;
        __atomic_load(&value, &result, __ATOMIC_RELAXED);
        return result;
    }

    void store(T newValue) { __atomic_store(&value, &newValue, __ATOMIC_RELAXED); }

    operator T() const { return load(); }

    RelaxedField& operator=(T newValue)
    {
        store(newValue);
        return *this;
    }

    RelaxedField& operator+=(T delta)
    {
        store(load() + delta);
        return *this;
    }

    RelaxedField& operator-=(T delta)
    {
        store(load() - delta);
        return *this;
    }

private:
    T value;
};

static_assert(std::is_trivially_copyable_v<RelaxedField<float>>);
static_assert(sizeof(RelaxedField<float>) == 4 && alignof(RelaxedField<float>) == 4);
