#pragma once

#include <functional>
#include <memory>

// A Designer form that is built on its first use. Most starts never show the window,
// and building and styling seventy widgets is a good part of such a start; this holder
// keeps the `ui->Name` spelling while deferring the work until a widget is touched.
template <class Form>
class LazyForm
{
public:
    // `build` receives the new form and sets it up (setupUi and what follows).
    explicit LazyForm(std::function<void(Form *)> build)
        : m_build(std::move(build))
    {
    }
    LazyForm(const LazyForm &) = delete;
    LazyForm &operator=(const LazyForm &) = delete;

    Form *operator->() { return get(); }
    Form *get()
    {
        if (!m_form) {
            m_form = std::make_unique<Form>();
            m_build(m_form.get());  // uses of the form from inside see the same object
        }
        return m_form.get();
    }
    bool isBuilt() const { return m_form != nullptr; }

private:
    std::function<void(Form *)> m_build;
    std::unique_ptr<Form> m_form;
};
